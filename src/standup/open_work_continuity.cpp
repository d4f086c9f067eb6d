/*
 * Compares today's open work with the list kept by the last copied stand-up, matching lines by
 * list and item name. tellContinuity writes the outcome into the shown lines and appends a line
 * for whatever has gone, reading the day's events for the reason. openWorkToKeep makes the list
 * the next comparison will start from, carrying each line's first date forward. Both read
 * `plan.kept`, which tellContinuity leaves untouched, so the added phrases never reach a later
 * copy.
 */
#include "standup/open_work_continuity.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "standup/french_dates.h"
#include "standup/work_statuses.h"

namespace mirelda::standup {

namespace {

using store::KeptOpenWorkLine;
using store::OpenWorkList;

// Within a week a weekday names the day without doubt; further back, its date.
constexpr int weekdayNamesDays = 7;

const KeptOpenWorkLine* findKept(const std::vector<KeptOpenWorkLine>& lines, OpenWorkList list,
                                 const std::string& item) {
    // Both list and item must match, because one merge request can stand in the two lists at once,
    // each line with its own start date. The pointer returned leads into `lines` and lasts only
    // while that vector is unchanged.
    auto it = std::find_if(lines.begin(), lines.end(), [&](const KeptOpenWorkLine& line) {
        return line.list == list && line.item == item;
    });
    return it == lines.end() ? nullptr : &*it;
}

// "hier", "mardi", else "le 3 mars".
std::string sinceDayText(date::year_month_day since, date::year_month_day today) {
    auto daysAgo = (date::sys_days(today) - date::sys_days(since)).count();
    if (daysAgo == 1) {
        return "hier";
    }
    // Told on a Thursday, a line from two days before says "mardi"; one from exactly seven days
    // before gets its date, since "jeudi" could be taken for today.
    if (daysAgo < weekdayNamesDays) {
        return std::string(frenchWeekday(date::weekday(date::sys_days(since))));
    }
    return "le " + std::to_string(static_cast<unsigned>(since.day())) + " " +
           std::string(frenchMonth(since.month()));
}

std::string sincePhrase(const KeptOpenWorkLine& line, base::Instant since, date::year_month_day today,
                        base::Zone zone) {
    // The stored instant becomes a calendar day in `zone` first, and the count below runs from one
    // start of day to another, so the hour at which the stand-up was copied changes nothing.
    auto sinceDay = base::localDate(since, zone);
    // A ticket's status says it is blocked already ("Bloqué"); a merge request's reasons do not.
    bool saysBlocked = line.list == OpenWorkList::blockers && !line.item.starts_with("ticket:");
    std::string phrase = saysBlocked ? "bloqué depuis " : "depuis ";
    phrase += sinceDayText(sinceDay, today);
    int workingDays =
        base::countWeekdays(base::startOfDay(sinceDay, zone), base::startOfDay(today, zone), zone);
    // With no working day to count, the phrase stops at the day and has no parentheses.
    if (workingDays > 0) {
        phrase += " (" + std::to_string(workingDays) + (workingDays == 1 ? " j ouvré)" : " j ouvrés)");
    }
    return phrase;
}

// A line's text with one more phrase: after its phrases, or after " : " when it has none yet.
std::string withPhrase(const KeptOpenWorkLine& line, const std::string& phrase) {
    // Text equal to subject means that no phrase was written: "Fix the totals" becomes "Fix the
    // totals : nouveau", while "Fix the totals : En cours" becomes "Fix the totals : En cours,
    // nouveau".
    return line.text + (line.text == line.subject ? " : " : ", ") + phrase;
}

// "grp/app!45" -> the project "grp/app" and the number "!45".
struct RequestName {
    std::string_view project;
    std::string_view number;
};
std::optional<RequestName> requestName(std::string_view item) {
    // The item carries its kind in front: in "mr:grp/app!45" the first colon is at 2 and the last
    // bang at 10, so the project is the 7 characters from 3. A ticket has no bang and gives
    // nothing. The views point into `item`, which must outlive them.
    auto colon = item.find(':');
    auto bang = item.rfind('!');
    if (colon == std::string_view::npos || bang == std::string_view::npos || bang < colon) {
        return std::nullopt;
    }
    return RequestName{item.substr(colon + 1, bang - colon - 1), item.substr(bang)};
}

// An event on that merge request: its title starts with its number ("!45 Fix the totals"), in the same
// project when the event names one.
bool isAbout(const store::Event& event, const RequestName& request) {
    std::string_view title = event.title;
    // The number must be followed by a space or the end of the title, otherwise "!4" would match
    // "!45 Fix the totals".
    if (!title.starts_with(request.number) ||
        (title.size() > request.number.size() && title[request.number.size()] != ' ')) {
        return false;
    }
    return !event.project || event.project->empty() || *event.project == request.project;
}

bool anyEvent(const std::vector<store::Event>& events, const std::optional<RequestName>& request,
              std::initializer_list<std::string_view> types) {
    return request && std::any_of(events.begin(), events.end(), [&](const store::Event& e) {
               return std::find(types.begin(), types.end(), e.type) != types.end() && isAbout(e, *request);
           });
}

// The ticket was closed, or moved to a done status, among `events`.
bool ticketDone(const std::vector<store::Event>& events, const std::optional<std::string>& key) {
    // Without a key the answer is no; this check also keeps events that have no ref from matching
    // a missing key.
    return key && std::any_of(events.begin(), events.end(), [&](const store::Event& e) {
               if (e.ref != key) {
                   return false;
               }
               if (e.type == "issue_closed") {
                   return true;
               }
               if (e.type != "transition" || !e.detail) {
                   return false;
               }
               std::string_view detail = *e.detail;
               // The new status stands after the last arrow, which takes three bytes in UTF-8,
               // hence the + 3. A detail without an arrow is read whole as the status.
               auto arrow = detail.rfind("→");
               return isDoneStatus(arrow == std::string_view::npos ? detail : detail.substr(arrow + 3));
           });
}

// Why a line of the last copy is no longer there, as far as the events tell.
std::string gonePhrase(const KeptOpenWorkLine& line, const std::vector<store::Event>& events) {
    std::string_view item = line.item;
    auto request = requestName(item);
    bool merged = anyEvent(events, request, {"mr_merged", "pr_merged"});
    // The list is looked at before the kind of item, so the same merged request reads "débloqué,
    // mergée" among the blockers and "mergée" in the other list.
    if (line.list == OpenWorkList::blockers) {
        if (merged) {
            return "débloqué, mergée";
        }
        // The item must itself be a ticket: a merge request's line can carry its ticket's key, and
        // the end of that ticket is not the request's own.
        return ticketDone(events, line.key) && item.starts_with("ticket:") ? "débloqué, terminé" : "débloqué";
    }
    if (item.starts_with("ticket:")) {
        return ticketDone(events, line.key) ? "terminé" : "plus en cours";
    }
    // Tested before the merge, so a request the user had to review is told by the review, not by
    // its being merged.
    if (item.starts_with("review:")) {
        return anyEvent(events, request, {"review"}) ? "review faite" : "plus à faire";
    }
    if (merged) {
        return "mergée";
    }
    return anyEvent(events, request, {"mr_closed", "pr_closed"}) ? "fermée" : "plus en cours";
}

}  // namespace

void tellContinuity(OpenWorkPlan& plan, const store::StandupCopy& previous,
                    const std::vector<store::Event>& events, date::year_month_day today, base::Zone zone) {
    std::size_t todoIndex = 0;
    std::size_t blockerIndex = 0;
    for (const auto& line : plan.kept) {
        auto& shown =
            line.list == OpenWorkList::todo ? plan.todo[todoIndex++] : plan.blockers[blockerIndex++];
        const KeptOpenWorkLine* before = findKept(previous.openWork, line.list, line.item);
        shown.text = withPhrase(line, before ? sincePhrase(line, before->since, today, zone) : "nouveau");
    }
    // The search now runs the other way, from the old lines to the new. Gone lines are not added
    // to `plan.kept`, so they are told in this stand-up and not carried into the next copy.
    for (const auto& before : previous.openWork) {
        if (findKept(plan.kept, before.list, before.item)) {
            continue;
        }
        SummaryLine gone{
            .key = before.key, .text = before.subject + " : " + gonePhrase(before, events), .keys = {}};
        (before.list == OpenWorkList::todo ? plan.todo : plan.blockers).push_back(std::move(gone));
    }
}

std::vector<KeptOpenWorkLine> openWorkToKeep(const OpenWorkPlan& plan,
                                             const std::optional<store::StandupCopy>& previous,
                                             base::Instant copiedAt) {
    std::vector<KeptOpenWorkLine> kept = plan.kept;
    for (auto& line : kept) {
        const KeptOpenWorkLine* before =
            previous ? findKept(previous->openWork, line.list, line.item) : nullptr;
        // An earlier date survives each copy: a line first copied on Monday and again on Tuesday
        // still counts from Monday. Only the last copy is looked at, so a line that left and came
        // back starts again at `copiedAt`, as do all lines when there is no previous copy.
        line.since = before ? before->since : copiedAt;
    }
    return kept;
}

}  // namespace mirelda::standup
