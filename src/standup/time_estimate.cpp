/*
 * Turns a day's events into minutes per line by giving a minute of the day at most one owner.
 * estimateDayTime finds each event's line through timeLineOf, lets meetings and calls claim their
 * minutes, lets runs of other events claim what is still free, then counts the claims and cuts
 * them down to the working day. These steps share two per-minute arrays and must keep that order,
 * since each reads what the one before it settled. roundTimes is a separate pass over the exact
 * result, and the text functions put the figures and the rule into words.
 */
#include "standup/time_estimate.h"

#include <algorithm>
#include <chrono>
#include <numeric>
#include <unordered_map>

namespace mirelda::standup {

namespace {

using base::Instant;
using std::int64_t;

// A minute of the day, counted from its start; a time inside a minute belongs to that minute.
int64_t minuteOf(Instant at, Instant dayStart) {
    // Floors instead of truncating, so 30 seconds before the day's start gives minute -1 and not
    // 0; callers clamp the result to the day.
    return std::chrono::floor<std::chrono::minutes>(at - dayStart).count();
}

// What a minute of the day was given to.
enum class Claim { none, meeting, call, estimate };

// The running tally of one line. Its three counts stay at zero until all claims are final, because
// an estimated minute can still pass from one line to another.
struct Line {
    std::string ticket;
    bool isTicketKey = false;
    int64_t meeting = 0;
    int64_t call = 0;
    int64_t estimated = 0;
    // The times of its events other than meetings, in order: its runs of work.
    std::vector<Instant> workTimes;

    int64_t total() const { return meeting + call + estimated; }
};

// `values` shortened so that they add up to `target` (no more than their sum), each in proportion,
// the minutes left over by the cuts going to the largest remainders (the earlier value on a tie).
void shareOut(std::vector<int64_t*> values, int64_t target) {
    int64_t sum = 0;
    for (const int64_t* v : values) {
        sum += *v;
    }
    // Nothing to cut. For a target of zero or more, this return also leaves `sum` above zero for
    // the divisions below.
    if (sum <= target) {
        return;
    }
    // Each whole division loses less than one minute, so a single pass over the remainders hands
    // out the rest. For 200, 100 and 100 cut to 250, the divisions give 125, 62 and 62 with
    // remainders 0, 200 and 200; the missing minute goes to the second value: 125, 63, 62.
    std::vector<std::pair<int64_t, std::size_t>> remainders;
    int64_t given = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        int64_t scaled = *values[i] * target;
        remainders.emplace_back(scaled % sum, i);
        *values[i] = scaled / sum;
        given += *values[i];
    }
    std::stable_sort(remainders.begin(), remainders.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t k = 0; given < target && k < remainders.size(); ++k, ++given) {
        *values[remainders[k].second] += 1;
    }
}

// Expects a line with at least one minute: an all-zero line would come out as a call, so
// estimateDayTime skips those first.
TimeBasis basisOf(const Line& line) {
    if (line.estimated > 0) {
        return TimeBasis::estimate;
    }
    return line.meeting > 0 ? TimeBasis::meeting : TimeBasis::call;
}

}  // namespace

TimeRule timeRuleOf(const store::Settings& settings) {
    return {.runGap = settings.timeRunGapMinutes,
            .loneEvent = settings.timeLoneEventMinutes,
            .workingDay = settings.timeWorkingDayMinutes,
            .round = settings.timeRoundMinutes};
}

std::string_view timeBasisName(TimeBasis basis) {
    switch (basis) {
        case TimeBasis::estimate:
            return "estimate";
        case TimeBasis::meeting:
            return "meeting";
        case TimeBasis::call:
            return "call";
        case TimeBasis::correction:
            return "correction";
    }
    // Reached by a value outside the enumerators; without a default case, a compiler can warn when
    // a new basis has no name here.
    return "estimate";
}

// The order of the tests decides. A note counts for nothing even when it has a ticket, a meeting
// with a ticket counts for that ticket, and a meeting without one goes to the shared line even
// when it has a project. An empty ref or project is treated as absent.
std::optional<TimeLineName> timeLineOf(const store::Event& e) {
    if (e.type == "note") {
        return std::nullopt;
    }
    if (e.ref && !e.ref->empty()) {
        return TimeLineName{.ticket = *e.ref, .isTicketKey = true};
    }
    if (e.type == "meeting") {
        return TimeLineName{.ticket = std::string(meetingsLine), .isTicketKey = false};
    }
    if (e.project && !e.project->empty()) {
        return TimeLineName{.ticket = *e.project, .isTicketKey = false};
    }
    return std::nullopt;
}

std::vector<TicketTime> estimateDayTime(const std::vector<store::Event>& events, Instant dayStart,
                                        Instant dayEnd, const TimeRule& rule) {
    // Clamped because it sizes the arrays below, where a negative count cast to size_t would
    // become huge. It follows the two bounds, so a day of 23 or 25 hours fits too.
    const int64_t dayMinutes = std::max<int64_t>(0, minuteOf(dayEnd, dayStart));
    std::vector<Line> lines;
    std::unordered_map<std::string, std::size_t> lineOf;
    // Finds the line or adds it. The returned reference holds until the next call, since adding a
    // line may move the others; the map and `owners` therefore keep indexes. The first event of a
    // name settles the line's place and its isTicketKey.
    auto lineNamed = [&](const std::string& ticket, bool isTicketKey) -> Line& {
        auto [it, fresh] = lineOf.try_emplace(ticket, lines.size());
        if (fresh) {
            lines.push_back({.ticket = ticket,
                             .isTicketKey = isTicketKey,
                             .meeting = 0,
                             .call = 0,
                             .estimated = 0,
                             .workTimes = {}});
        }
        return lines[it->second];
    };

    // Meetings and calls first: each minute goes to the first meeting (in the day's order) that holds it.
    std::vector<Claim> claims(static_cast<std::size_t>(dayMinutes), Claim::none);
    std::vector<std::size_t> owners(static_cast<std::size_t>(dayMinutes), 0);
    for (const auto& e : events) {
        auto name = timeLineOf(e);
        if (!name) {
            continue;
        }
        Line& line = lineNamed(name->ticket, name->isTicketKey);
        if (e.type != "meeting") {
            line.workTimes.push_back(e.occurredAt);
            continue;
        }
        // A meeting without an end or a positive length claims nothing, but its line now exists
        // and keeps its place in the order.
        if (!e.endedAt || *e.endedAt <= e.occurredAt) {
            continue;
        }
        auto index = static_cast<std::size_t>(&line - lines.data());
        // The range leaves out `last`: in a day starting at midnight, a meeting from 10:00 to
        // 10:30 holds minutes 600 to 629. Clamping drops the part outside the day.
        int64_t first = std::max<int64_t>(0, minuteOf(e.occurredAt, dayStart));
        int64_t last = std::min(dayMinutes, minuteOf(*e.endedAt, dayStart));
        Claim claim = e.source == "manual" ? Claim::call : Claim::meeting;
        for (int64_t m = first; m < last; ++m) {
            auto at = static_cast<std::size_t>(m);
            if (claims[at] == Claim::none) {
                claims[at] = claim;
                owners[at] = index;
            }
        }
    }

    // Then the runs of work: a minute no meeting holds goes to the ticket whose nearest event is the
    // nearest (the earlier line on a tie).
    const auto gap = std::chrono::minutes(rule.runGap);
    const auto least = std::chrono::minutes(rule.loneEvent);
    // Meaningful just for minutes claimed as an estimate; the initial zeros are not distances.
    std::vector<std::chrono::seconds> nearest(static_cast<std::size_t>(dayMinutes));
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const auto& times = lines[index].workTimes;
        for (std::size_t start = 0; start < times.size();) {
            std::size_t end = start + 1;
            // Events exactly `gap` apart stay in one run. This and the binary search below need
            // the events in time order.
            while (end < times.size() && times[end] - times[end - 1] <= gap) {
                ++end;
            }
            // The least length is counted back from the run's last event. With 15 minutes, a lone
            // event at 10:00 counts from 9:45, events at 10:00 and 10:05 from 9:50, and events at
            // 10:00 and 10:40 from 10:00.
            Instant runFirst = std::min(times[start], times[end - 1] - least);
            int64_t first = std::max<int64_t>(0, minuteOf(runFirst, dayStart));
            int64_t last = std::min(dayMinutes, minuteOf(times[end - 1], dayStart));
            for (int64_t m = first; m < last; ++m) {
                auto at = static_cast<std::size_t>(m);
                if (claims[at] == Claim::meeting || claims[at] == Claim::call) {
                    continue;
                }
                // Distance is taken from the middle of the minute to the closest event on either
                // side, among all of the line's events and not just this run's.
                Instant middle = dayStart + std::chrono::minutes(m) + std::chrono::seconds(30);
                auto after = std::lower_bound(times.begin(), times.end(), middle);
                auto distance = std::chrono::seconds::max();
                if (after != times.end()) {
                    distance = *after - middle;
                }
                if (after != times.begin()) {
                    distance = std::min(distance, std::chrono::seconds(middle - *std::prev(after)));
                }
                // Testing for `none` first keeps the unset distance from being compared. With lone
                // events of 15 minutes at 10:00 on one line and 10:10 on another, 9:55 to 10:00 is
                // wanted by both; it stays with the first, which gets 15 minutes, and the second
                // gets 10.
                if (claims[at] == Claim::none || distance < nearest[at]) {
                    claims[at] = Claim::estimate;
                    owners[at] = index;
                    nearest[at] = distance;
                }
            }
            start = end;
        }
    }

    for (std::size_t at = 0; at < claims.size(); ++at) {
        // A minute nobody claims has no owner (and a day without events no line at all).
        if (claims[at] == Claim::none) {
            continue;
        }
        Line& line = lines[owners[at]];
        switch (claims[at]) {
            case Claim::meeting:
                ++line.meeting;
                break;
            case Claim::call:
                ++line.call;
                break;
            case Claim::estimate:
                ++line.estimated;
                break;
            case Claim::none:
                break;
        }
    }

    // The working day: the estimates give way first, the meetings and calls only when they alone
    // pass it.
    int64_t total = 0;
    // These point into `lines`, so no line may be added from here on.
    std::vector<int64_t*> estimates;
    std::vector<int64_t*> fixed;
    for (auto& line : lines) {
        total += line.total();
        estimates.push_back(&line.estimated);
        fixed.push_back(&line.meeting);
        fixed.push_back(&line.call);
    }
    if (total > rule.workingDay) {
        int64_t fixedTotal = 0;
        for (const int64_t* v : fixed) {
            fixedTotal += *v;
        }
        // With 300 minutes of meetings, estimates of 240 and 60 and a day of 480, 180 minutes are
        // left and the estimates become 144 and 36. The second call changes nothing unless
        // meetings and calls alone exceed the day.
        shareOut(estimates, std::max<int64_t>(0, rule.workingDay - fixedTotal));
        shareOut(fixed, rule.workingDay);
    }

    std::vector<TicketTime> out;
    std::optional<TicketTime> meetings;
    for (const auto& line : lines) {
        if (line.total() == 0) {
            continue;
        }
        // The basis is read after the cut, so a line whose estimate shrank to zero is named after
        // its meetings or calls.
        TicketTime time{.ticket = line.ticket,
                        .isTicketKey = line.isTicketKey,
                        .minutes = line.total(),
                        .basis = basisOf(line)};
        if (!line.isTicketKey && line.ticket == meetingsLine) {
            meetings = std::move(time);
        } else {
            out.push_back(std::move(time));
        }
    }
    if (meetings) {
        out.push_back(std::move(*meetings));
    }
    return out;
}

std::vector<TicketTime> roundTimes(std::vector<TicketTime> lines, int64_t step, int64_t workingDay) {
    if (step <= 1) {
        return lines;
    }
    std::vector<int64_t> exact;
    int64_t sum = 0;
    for (auto& line : lines) {
        exact.push_back(line.minutes);
        // With a step of 15, 22 becomes 15, 23 becomes 30, and 4 is raised to 15.
        line.minutes = std::max(step, (line.minutes + step / 2) / step * step);
        sum += line.minutes;
    }
    // A line's excess falls with each step it gives back, so the next step may come from another
    // line; on a tie the earlier line gives.
    while (sum > workingDay) {
        std::optional<std::size_t> most;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].minutes > step &&
                (!most || lines[i].minutes - exact[i] > lines[*most].minutes - exact[*most])) {
                most = i;
            }
        }
        // All lines are down to one step or less, so the sum may stay above the working day when
        // there are many short lines.
        if (!most) {
            break;
        }
        lines[*most].minutes -= step;
        sum -= step;
    }
    return lines;
}

std::string durationText(int64_t minutes) {
    if (minutes < 60) {
        return std::to_string(minutes) + " min";
    }
    std::string text = std::to_string(minutes / 60) + " h";
    // The padding zero keeps 65 minutes as "1 h 05"; full hours show no minutes, as in "2 h".
    if (auto rest = minutes % 60; rest != 0) {
        text += (rest < 10 ? " 0" : " ") + std::to_string(rest);
    }
    return text;
}

// The figures come from `rule`, but the sentences are fixed: a change to how estimateDayTime
// claims or cuts minutes needs a matching change here.
std::string timeRuleText(const TimeRule& rule) {
    auto minutes = [](int64_t n) { return std::to_string(n) + (n == 1 ? " minute" : " minutes"); };
    std::string text =
        "The time is estimated from what was collected, without timers. Meetings and calls count their own "
        "duration, for the ticket whose key their title holds, else for \"" +
        std::string(meetingsLine) +
        "\". Work on a ticket counts from the first to the last of its events in each run, a run ending "
        "where two of its events are more than " +
        minutes(rule.runGap) + " apart; a run counts at least " + minutes(rule.loneEvent) +
        ", so a lone event counts the " + minutes(rule.loneEvent) +
        " before it. A minute is counted once: for a meeting first, else for the ticket of the nearest "
        "event. The day's total never passes the working day of " +
        durationText(rule.workingDay) + ": the estimates are shortened in proportion first.";
    // The same bound as in roundTimes, which leaves the minutes exact for a step of 1 or less.
    if (rule.round > 1) {
        text += " Each line is rounded to the nearest " + minutes(rule.round) + ", and counts at least that.";
    }
    return text + " A time you enter replaces the estimate, and no collection changes it.";
}

bool looksLikeTicketKey(std::string_view name) {
    auto dash = name.find('-');
    // Refuses a missing dash and an empty part on either side; all_of below would accept an empty
    // number.
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) {
        return false;
    }
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!letter(name.front())) {
        return false;
    }
    // The split is at the first dash, so "AB-1-2" fails on its second one. Lower case passes here,
    // unlike in a title's leading key.
    return std::all_of(name.begin(), name.begin() + static_cast<long>(dash),
                       [&](char c) { return letter(c) || digit(c) || c == '_'; }) &&
           std::all_of(name.begin() + static_cast<long>(dash) + 1, name.end(), digit);
}

}  // namespace mirelda::standup
