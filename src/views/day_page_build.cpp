#include "views/day_page_model.h"

#include <set>
#include <utility>

#include "standup/standup_span.h"
#include "views/standup_text.h"

// One drawing of the day page from values: planned from the parameters, then built from what the
// loader read for it (app/pages/day_page_loader.h).
namespace mirelda::views {

namespace {

using base::Instant;

date::year_month monthOf(Instant at, base::Zone zone) {
    auto day = base::localDate(at, zone);
    return day.year() / day.month();
}

}  // namespace

std::vector<std::string> dayTicketKeys(const std::vector<store::Event>& events) {
    std::set<std::string, std::less<>> keys;
    for (const auto& event : events) {
        if (event.ref && !event.ref->empty()) {
            keys.insert(*event.ref);
        }
    }
    return {keys.begin(), keys.end()};
}

Instant standUpDay(std::optional<Instant> lastEventBeforeToday, Instant today, base::Zone zone) {
    if (lastEventBeforeToday) {
        return base::startOfDay(*lastEventBeforeToday, zone);
    }
    return shiftDay(today, -1, zone);
}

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

DayPage planDayPage(const store::Settings& settings, const DayPageParams& params, Instant today,
                    std::optional<Instant> lastEventBeforeToday) {
    DayPage page;
    page.tz = settings.timezone;
    page.zone = settings.zone;
    page.zoneWarning = store::unknownZoneWarning(settings);
    page.jiraUrl = jiraSite(settings);

    page.today = today;
    page.standUpDay = standUpDay(lastEventBeforeToday, page.today, page.zone);
    std::optional<Instant> picked = params.date ? base::parseDayParam(*params.date, page.zone) : std::nullopt;
    page.date = picked.value_or(page.standUpDay);
    page.prev = shiftDay(page.date, -1, page.zone);
    if (page.date < page.today) {
        page.next = shiftDay(page.date, 1, page.zone);
    }

    auto currentMonth = monthOf(page.today, page.zone);
    if (auto month = params.month ? parseMonthParam(*params.month) : std::nullopt;
        month && *month <= currentMonth) {
        page.pickedMonth = formatMonth(*month);
        page.blockMonth = *month;
    } else {
        page.blockMonth = monthOf(page.date, page.zone);
    }
    page.prevMonth = formatMonth(page.blockMonth - date::months{1});
    if (page.blockMonth < currentMonth) {
        page.nextMonth = formatMonth(page.blockMonth + date::months{1});
    }

    page.onlyHighlighted = params.highlighted;
    page.standupSpan = {.choice = StandupSpanChoice::day,
                        .days = base::DaySpan::oneDay(base::localDate(page.date, page.zone)),
                        .after = std::nullopt,
                        .lastCopyAt = std::nullopt};
    return page;
}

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
            span.days = base::DaySpan::weekHolding(shown).endingNoLaterThan(std::max(today, shown));
            break;
        case StandupSpanChoice::range: {
            auto from = params.from ? base::parseDayParam(*params.from, page.zone) : std::nullopt;
            auto to = params.to ? base::parseDayParam(*params.to, page.zone) : std::nullopt;
            if (!from) {
                span.choice = StandupSpanChoice::day;
                break;
            }
            auto first = base::localDate(*from, page.zone);
            auto last = to ? base::localDate(*to, page.zone) : first;
            span.days = {std::min(first, last), std::max(first, last)};
            // Years of days would take seconds to tell and nobody reads them out: the span says which
            // days it kept.
            if (span.days.dayCount() > longestStandupSpanDays) {
                span.days.first = base::dayAfter(span.days.last, 1 - longestStandupSpanDays);
            }
            break;
        }
        case StandupSpanChoice::sinceLast: {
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
    page.previousCopy = lastCopy;
}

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
    page.month = std::move(snapshot.month);
    std::vector<store::Event> standupEvents =
        snapshot.standupEvents ? std::move(*snapshot.standupEvents) : page.events;
    page.standup = standupForPage(page,
                                  {.events = std::move(standupEvents),
                                   .sources = std::move(snapshot.standupSources),
                                   .workItems = std::move(snapshot.workItems),
                                   .previous = page.previousCopy},
                                  now);
    return page;
}

}  // namespace mirelda::views
