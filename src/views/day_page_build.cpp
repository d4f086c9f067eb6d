#include "views/day_page_model.h"

#include <set>
#include <utility>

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
    if (!picked) {
        page.standUpDayNote = lastEventBeforeToday
                                  ? "The stand-up day: the last day before today with activity."
                                  : "The stand-up day: yesterday, as no earlier day has activity yet.";
    }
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
    return page;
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
    page.standup =
        standupForPage(page, std::move(snapshot.standupSources), std::move(snapshot.workItems), now);
    return page;
}

}  // namespace mirelda::views
