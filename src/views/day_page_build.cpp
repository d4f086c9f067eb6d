/*
 * Turns settings, page parameters and stored records, handed in as values, into the complete day
 * page model. planDayPage comes first and settles the zone, the day shown, the month block and a
 * one-day stand-up span; planStandupSpan can then widen that span from the request and the last
 * copied stand-up. buildDayPage takes the planned page and moves the snapshot into it, deriving
 * rows, coverage, time and the stand-up text. The planned fields carry over between the steps, so
 * a later step relies on the zone, dates, coverage sources and time rule set earlier.
 */
#include "views/day_page_model.h"

#include <algorithm>
#include <set>
#include <utility>

#include "standup/standup_span.h"
#include "store/account_ids.h"
#include "views/standup_text.h"

// One drawing of the day page from values: planned from the parameters, then built from what the
// loader read for it (app/pages/day_page_loader.h).
namespace mirelda::views {

namespace {

using base::Instant;

// The zone decides the month: 23:30 UTC on 31 March is already April in a zone two hours ahead.
// The caller must therefore pass the page's own zone.
date::year_month monthOf(Instant at, base::Zone zone) {
    auto day = base::localDate(at, zone);
    return day.year() / day.month();
}

}  // namespace

// Collects the keys through a set, so a ticket named by five events comes out once, and the result
// is sorted. Events without a reference, or with an empty one, add nothing.
std::vector<std::string> dayTicketKeys(const std::vector<store::Event>& events) {
    std::set<std::string, std::less<>> keys;
    for (const auto& event : events) {
        if (event.ref && !event.ref->empty()) {
            keys.insert(*event.ref);
        }
    }
    return {keys.begin(), keys.end()};
}

// Rounds the last event down to the start of its local day, so an event at 16:40 on Friday gives
// Friday 00:00 in the zone. Without an earlier event it falls back to the day before today, so
// there is a day to show even with an empty store.
Instant standUpDay(std::optional<Instant> lastEventBeforeToday, Instant today, base::Zone zone) {
    if (lastEventBeforeToday) {
        return base::startOfDay(*lastEventBeforeToday, zone);
    }
    return shiftDay(today, -1, zone);
}

// Strips every trailing slash, so a path can be appended with one slash of its own. An address
// made of slashes alone ends up empty and counts as not set, just like a missing one.
std::optional<std::string> jiraSite(const store::Settings& settings) {
    auto url = settings.text(store::field::jiraUrl);
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    if (url.empty()) {
        return std::nullopt;
    }
    return url;
}

// Reuses jiraSite on the settings as seen by one account at a time, keyed by the account's label.
// An account without an address is left out of the map rather than stored with an empty site.
JiraSites furtherJiraSites(const store::Settings& settings) {
    JiraSites sites;
    for (const auto& label : store::accountLabels(settings.map, store::sourcerow::jira)) {
        if (auto site = jiraSite(store::settingsOfAccount(settings, store::sourcerow::jira, label))) {
            sites.emplace(label, std::move(*site));
        }
    }
    return sites;
}

namespace {

// The host of an address ("github.com" for "https://github.com/"); the address itself when it has none.
std::string hostPart(std::string_view url) {
    auto start = url.find("://");
    std::string_view rest = start == std::string_view::npos ? url : url.substr(start + 3);
    return std::string(rest.substr(0, rest.find('/')));
}

// Names the first account of a source, which has no label of its own, so that it can be told from
// the labelled ones. A source is entered here when it has at least one labelled account;
// accountLabelShown reads a missing entry as "show no label".
std::map<std::string, std::string, std::less<>> firstAccountLabelsOf(const store::Settings& settings) {
    std::map<std::string, std::string, std::less<>> labels;
    for (const store::SourceSettings* source : store::sourceSettings) {
        if (store::accountLabels(settings.map, *source).empty()) {
            continue;
        }
        // The source's name is the fallback; the first filled address field among the account
        // fields replaces it with its host.
        std::string label(source->name);
        for (const store::SettingField* field : source->accountFields) {
            if (field->kind == store::SettingKind::url && settings.isFilled(*field)) {
                label = hostPart(settings.text(*field));
                break;
            }
        }
        labels.emplace(source->name, std::move(label));
    }
    return labels;
}

}  // namespace

// Gives no label when the source has a single account, since there is nothing to tell apart.
// Otherwise the label held in the event's external id wins, and an empty one means the first
// account, whose name comes from firstAccountLabels.
std::optional<std::string> accountLabelShown(const DayPage& page, const store::Event& event) {
    auto first = page.firstAccountLabels.find(event.source);
    if (first == page.firstAccountLabels.end()) {
        return std::nullopt;
    }
    auto label = store::accountLabelOf(event.externalId);
    return label.empty() ? first->second : label;
}

// Expects today to be the start of the current day in the settings' zone, because page.date is
// compared with it directly. lastEventBeforeToday may be empty when nothing was collected earlier.
DayPage planDayPage(const store::Settings& settings, const DayPageParams& params, Instant today,
                    std::optional<Instant> lastEventBeforeToday) {
    DayPage page;
    page.tz = settings.timezone;
    page.zone = settings.zone;
    page.zoneWarning = store::unknownZoneWarning(settings);
    page.jiraUrl = jiraSite(settings);
    page.jiraSites = furtherJiraSites(settings);
    page.firstAccountLabels = firstAccountLabelsOf(settings);

    page.today = today;
    page.standUpDay = standUpDay(lastEventBeforeToday, page.today, page.zone);
    // An unreadable date gives an empty value, as a missing one does. Both lead to the stand-up
    // day, and the note below then explains why that day was chosen.
    std::optional<Instant> picked = params.date ? base::parseDayParam(*params.date, page.zone) : std::nullopt;
    page.date = picked.value_or(page.standUpDay);
    if (!picked) {
        page.standUpDayNote = lastEventBeforeToday
                                  ? "The stand-up day: the last day before today with activity."
                                  : "The stand-up day: yesterday, as no earlier day has activity yet.";
    }
    page.prev = shiftDay(page.date, -1, page.zone);
    // Today and later days get no next day, so stepping forward ends at today.
    if (page.date < page.today) {
        page.next = shiftDay(page.date, 1, page.zone);
    }

    // A requested month later than the current one is refused, and the block falls back to the
    // month of the day shown. pickedMonth then stays empty, so the page's links don't carry a
    // month nobody validly picked.
    auto currentMonth = monthOf(page.today, page.zone);
    if (auto month = params.month ? parseMonthParam(*params.month) : std::nullopt;
        month && *month <= currentMonth) {
        page.pickedMonth = formatMonth(*month);
        page.blockMonth = *month;
    } else {
        page.blockMonth = monthOf(page.date, page.zone);
    }
    // Month arithmetic carries over the year: one month before 2024-01 is 2023-12.
    page.prevMonth = formatMonth(page.blockMonth - date::months{1});
    if (page.blockMonth < currentMonth) {
        page.nextMonth = formatMonth(page.blockMonth + date::months{1});
    }

    page.onlyHighlighted = params.highlighted;
    for (const store::SourceSettings* source : store::sourceSettings) {
        // These sources are the ones the coverage lines and month marks are worked out for later,
        // so a source that isn't configured isn't reported as lacking.
        if (store::isSourceConfigured(*source, settings)) {
            page.coverageSources.push_back({std::string(source->name), std::string(source->label)});
        }
    }
    // Parked in page.time until buildDayPage passes it to buildTimeBlock and replaces the whole
    // block with the result.
    page.time.rule = standup::timeRuleOf(settings);
    // A valid span from the start: a page built without planStandupSpan tells the day shown.
    page.standupSpan = {.choice = StandupSpanChoice::day,
                        .days = base::DaySpan::oneDay(base::localDate(page.date, page.zone)),
                        .after = std::nullopt,
                        .lastCopyAt = std::nullopt};
    return page;
}

// These names are also what standupSpanChoice matches the parameter against, so changing one
// changes which links are understood.
std::string_view standupSpanName(StandupSpanChoice choice) {
    switch (choice) {
        case StandupSpanChoice::sinceLast:
            return "last";
        case StandupSpanChoice::week:
            return "week";
        case StandupSpanChoice::range:
            return "range";
        case StandupSpanChoice::day:
        default:
            return "day";
    }
}

StandupSpanChoice standupSpanChoice(const DayPageParams& params) {
    // Looks the choice up by its name instead of keeping a second table. A missing or unknown name
    // matches none of the four and falls through to the default below.
    for (auto choice : {StandupSpanChoice::sinceLast, StandupSpanChoice::day, StandupSpanChoice::week,
                        StandupSpanChoice::range}) {
        if (params.standup == standupSpanName(choice)) {
            return choice;
        }
    }
    // A page opened on a day tells that day, as it always has; the page the program opens on tells
    // what happened since the last stand-up.
    return params.date ? StandupSpanChoice::day : StandupSpanChoice::sinceLast;
}

// Runs after planDayPage, whose date, today, standUpDay and zone it reads, and before
// buildDayPage, which tells the span. It works on local days rather than instants, so the length
// of a day plays no part.
void planStandupSpan(DayPage& page, const DayPageParams& params,
                     const std::optional<store::StandupCopy>& lastCopy,
                     std::optional<Instant> lastEventBeforeWeekend) {
    auto shown = base::localDate(page.date, page.zone);
    auto today = base::localDate(page.today, page.zone);
    StandupSpan span{.choice = standupSpanChoice(params),
                     .days = base::DaySpan::oneDay(shown),
                     .after = std::nullopt,
                     .lastCopyAt = std::nullopt};
    switch (span.choice) {
        case StandupSpanChoice::week:
            // Cuts the current week at today, so days still to come aren't told. Taking the later
            // of today and the shown day keeps the shown day inside the span even when it lies in
            // the future.
            span.days = base::DaySpan::weekHolding(shown).endingNoLaterThan(std::max(today, shown));
            break;
        case StandupSpanChoice::range: {
            auto from = params.from ? base::parseDayParam(*params.from, page.zone) : std::nullopt;
            auto to = params.to ? base::parseDayParam(*params.to, page.zone) : std::nullopt;
            // Without a readable start there is no range. The choice itself is changed too, so
            // that the page names the span it really tells, the single day set above.
            if (!from) {
                span.choice = StandupSpanChoice::day;
                break;
            }
            auto first = base::localDate(*from, page.zone);
            // A missing or unreadable end makes a one-day range. Ends given in reverse are
            // swapped: from the 10th to the 5th becomes the 5th to the 10th.
            auto last = to ? base::localDate(*to, page.zone) : first;
            span.days = {std::min(first, last), std::max(first, last)};
            // Years of days would take seconds to tell and nobody reads them out: the span says which
            // days it kept.
            if (span.days.dayCount() > longestStandupSpanDays) {
                // Keeps the latest days and drops the oldest. The 1 is there because both ends
                // count: with a limit of 10 and a last day of the 20th, the first becomes the
                // 11th.
                span.days.first = base::dayAfter(span.days.last, 1 - longestStandupSpanDays);
            }
            break;
        }
        case StandupSpanChoice::sinceLast: {
            // Instants are turned into local days here, apart from the time of the copy, which is
            // handed over as it is along with the zone.
            standup::SinceLastFacts facts{.today = today,
                                          .standUpDay = base::localDate(page.standUpDay, page.zone),
                                          .lastActiveBeforeWeekend = std::nullopt,
                                          .lastCopy = std::nullopt,
                                          .zone = page.zone};
            if (lastEventBeforeWeekend) {
                facts.lastActiveBeforeWeekend = base::localDate(*lastEventBeforeWeekend, page.zone);
            }
            if (lastCopy) {
                facts.lastCopy = standup::LastCopy{.copiedAt = lastCopy->copiedAt, .span = lastCopy->span};
            }
            auto since = standup::sinceLastStandup(facts);
            // Besides the days, the result can carry a moment after which events count and the
            // time of the last copy; the other choices leave both empty.
            span.days = since.days;
            span.after = since.after;
            span.lastCopyAt = since.lastCopyAt;
            break;
        }
        case StandupSpanChoice::day:
        default:
            break;
    }
    page.standupSpan = span;
    // Kept whatever the choice, as buildDayPage hands it to the stand-up text as the previous one.
    page.previousCopy = lastCopy;
}

namespace {

// The footer shows the latest collection of each source: its automatic progress, unless a collection
// of another kind ran since; a failed one is marked until one goes through.
void mergeLatestAttempts(DayPage& page, const std::vector<store::DayCoverage>& attempts) {
    for (const auto& attempt : attempts) {
        // Searched anew for each attempt, because erasing a state below invalidates iterators. A
        // source without a state gives end(), which has to be tested before each use.
        auto state = std::ranges::find(page.syncStates, attempt.source, &SyncState::source);
        // An attempt no newer than the automatic run tells nothing new. With a run at 09:00, an
        // attempt at 08:30 or at 09:00 is skipped and one at 09:10 counts.
        if (state != page.syncStates.end() && state->lastRunAt >= attempt.collectedAt) {
            continue;
        }
        if (attempt.state == store::CoverageState::failed) {
            // The source moves from one list to the other, so the footer doesn't show it as synced
            // and failed at once.
            if (state != page.syncStates.end()) {
                page.syncStates.erase(state);
            }
            page.failedCollections.push_back(attempt);
        } else if (state != page.syncStates.end()) {
            // A newer attempt that didn't fail clears the error mark but leaves lastRunAt at the
            // time of the automatic run.
            state->lastError.reset();
        }
    }
}

// The stand-up's coverage line for a span of days other than the one shown, from the span's records
// and its events (which tell which sources had been collected before coverage was kept).
std::optional<std::string> spanCoverageNote(const DayPage& page,
                                            const std::vector<store::DayCoverage>& records,
                                            const std::vector<store::Event>& events, Instant now) {
    std::vector<standup::DayCoverageSummary> days;
    // Goes through the days of the span, not the records, so a day without any record still gets
    // its summary.
    for (auto day : page.standupSpan.days.days()) {
        const std::string text = base::dayText(day);
        std::vector<store::DayCoverage> ofDay;
        std::ranges::copy_if(records, std::back_inserter(ofDay),
                             [&](const auto& r) { return r.day == text; });
        std::set<std::string, std::less<>> sourcesWithEvents;
        for (const auto& event : events) {
            // Events are assigned by their local day in the page's zone, to match the days of the
            // span.
            if (base::localDate(event.occurredAt, page.zone) == day) {
                sourcesWithEvents.insert(event.source);
            }
        }
        days.push_back(
            {.day = day,
             .sources = standup::dayCoverageOf(ofDay, page.coverageSources, sourcesWithEvents, now)});
    }
    return standup::coverageNote(days);
}

// Walks the records in runs of equal days, so they must arrive grouped by day; a day split into
// two runs would get two marks.
std::vector<MonthDayMark> monthMarks(const DayPage& page, const std::vector<store::DayCoverage>& records,
                                     Instant now) {
    std::vector<MonthDayMark> marks;
    for (auto first = records.begin(); first != records.end();) {
        // Finds the end of the run, the first record of another day. It is at least one past
        // first, so the loop moves on.
        auto last = std::find_if(first, records.end(), [&](const auto& r) { return r.day != first->day; });
        const std::vector<store::DayCoverage> day(first, last);
        MonthDayMark mark{.day = first->day, .failed = false, .tooltip = {}};
        // A day the block cannot read is no day it can link to.
        const auto dayStart = base::parseDayParam(first->day, page.zone);
        // An unreadable day gets an empty list, which leaves the tooltip empty and the day
        // unmarked; it also keeps dayStart from being read without a value. No sources with events
        // are passed, so the marks rest on the records alone.
        for (const auto& source : dayStart ? standup::dayCoverageOf(day, page.coverageSources, {}, now)
                                           : std::vector<standup::SourceCoverage>{}) {
            // A day without any record is no day the block marks: only what a collection found lacking.
            if (source.kind == standup::CoverageKind::complete ||
                source.kind == standup::CoverageKind::notCollected) {
                continue;
            }
            // One failed source is enough to mark the day as failed, while the tooltip still lists
            // the others, one per line.
            mark.failed = mark.failed || source.kind == standup::CoverageKind::failed;
            auto line = coverageMarkText(source, *dayStart, page.zone);
            mark.tooltip += mark.tooltip.empty() ? line : "\n" + line;
        }
        if (!mark.tooltip.empty()) {
            marks.push_back(std::move(mark));
        }
        first = last;
    }
    return marks;
}

}  // namespace

// Consumes both arguments. The order matters: rows need the events, the footer merge needs the
// sync states, and the stand-up comes last because it is given the page with the rest filled in.
DayPage buildDayPage(DayPage planned, DayPageSnapshot snapshot, Instant now) {
    DayPage page = std::move(planned);
    page.events = std::move(snapshot.events);
    page.unreadableEvents = snapshot.unreadableEvents;
    for (const auto& event : page.events) {
        page.highlightedCount += event.highlighted ? 1 : 0;
    }
    page.rows = buildRows(page.events);
    page.shades = shadeRows(page.rows);
    page.dayLabel = dayLabel(page.date, page.today, page.zone);
    page.tickets = std::move(snapshot.tickets);
    page.syncStates = std::move(snapshot.syncStates);
    mergeLatestAttempts(page, snapshot.latestAttempts);
    // The whole day's events, also when the page shows the highlighted ones only.
    const auto& dayEvents = snapshot.wholeDayEvents ? *snapshot.wholeDayEvents : page.events;
    // dayEvents may refer to page.events itself, so those events must stay in place until the time
    // block is built.
    std::set<std::string, std::less<>> sourcesWithEvents;
    for (const auto& event : dayEvents) {
        sourcesWithEvents.insert(event.source);
    }
    page.dayCoverage =
        standup::dayCoverageOf(snapshot.dayCoverage, page.coverageSources, sourcesWithEvents, now);
    page.month = std::move(snapshot.month);
    page.monthMarks = monthMarks(page, snapshot.monthCoverage, now);
    // The old page.time.rule is read as an argument before the assignment replaces the block.
    page.time = buildTimeBlock(dayEvents, page.date, shiftDay(page.date, 1, page.zone), page.zone,
                               page.tickets, snapshot.timeCorrections, page.time.rule);
    // Moved when the span has events of its own, copied otherwise, because the page still shows
    // its list.
    std::vector<store::Event> standupEvents =
        snapshot.standupEvents ? std::move(*snapshot.standupEvents) : page.events;
    // Worked out before standupEvents is moved into the stand-up below. Without separate span
    // records, the day's coverage found above serves as a one-day summary.
    page.coverageNote =
        snapshot.standupCoverage
            ? spanCoverageNote(page, *snapshot.standupCoverage, standupEvents, now)
            : standup::coverageNote({standup::DayCoverageSummary{.day = base::localDate(page.date, page.zone),
                                                                 .sources = page.dayCoverage}});
    std::vector<std::string> closingLines;
    if (page.coverageNote) {
        closingLines.push_back(*page.coverageNote);
    }
    page.standup = standupForPage(page,
                                  {.events = std::move(standupEvents),
                                   .sources = std::move(snapshot.standupSources),
                                   .workItems = std::move(snapshot.workItems),
                                   .previous = page.previousCopy,
                                   .closingLines = std::move(closingLines)},
                                  now);
    return page;
}

}  // namespace mirelda::views
