/*
 * Builds the day page model straight from the database, in one pass. buildDayPage first settles
 * the day and month from the parameters, then reads the events of that day and derives rows,
 * labels and ticket titles from them. The stand-up text is made last from the filled page. Month
 * overviews and stand-up sources come from the caches when the caller has them, and are otherwise
 * read afresh.
 */
#include "views/day_page_model.h"

#include <set>

#include "base/text.h"
#include "store/event_store.h"
#include "store/sync_states.h"
#include "store/tickets.h"
#include "views/standup_text.h"

namespace mirelda::views {

namespace {

using base::Instant;

// The day's ticket keys, for the titles shown beside them.
std::vector<std::string> dayTicketKeys(const std::vector<store::Event>& events) {
    // A set gives each key once and in order, so the titles aren't asked for twice when several
    // events name the same ticket.
    std::set<std::string, std::less<>> keys;
    for (const auto& event : events) {
        if (event.ref && !event.ref->empty()) {
            keys.insert(*event.ref);
        }
    }
    return {keys.begin(), keys.end()};
}

date::year_month monthOf(Instant at, base::Zone zone) {
    auto day = base::localDate(at, zone);
    return day.year() / day.month();
}

}  // namespace

// Asks for the last event strictly by its place before today, then rounds it down to its local
// day. An empty store gives yesterday.
Instant standUpDay(const store::Database& db, Instant today, base::Zone zone) {
    if (auto last = store::lastEventBefore(db, today)) {
        return base::startOfDay(*last, zone);
    }
    return shiftDay(today, -1, zone);
}

std::optional<std::string> jiraSite(const store::Settings& settings) {
    auto url = settings.text(store::field::jiraUrl);
    // Trailing slashes go first, then the emptiness test, so an address of slashes alone also
    // counts as not set.
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    if (url.empty()) {
        return std::nullopt;
    }
    return url;
}

// caches may be null; the month and the stand-up sources are then worked out from the database for
// this one call.
DayPage buildDayPage(const store::Database& db, const store::Settings& settings, const DayPageParams& params,
                     DayPageCaches* caches) {
    DayPage page;
    page.tz = settings.timezone;
    page.zone = settings.zone;
    page.zoneWarning = store::unknownZoneWarning(settings);
    page.jiraUrl = jiraSite(settings);

    // The clock is read once, so the day label, the next link and the month limit agree even when
    // midnight passes during the build.
    page.today = base::startOfDay(base::Clock::now(), page.zone);
    page.standUpDay = standUpDay(db, page.today, page.zone);
    std::optional<Instant> picked = params.date ? base::parseDayParam(*params.date, page.zone) : std::nullopt;
    page.date = picked.value_or(page.standUpDay);
    page.prev = shiftDay(page.date, -1, page.zone);
    // No next day from today onwards.
    if (page.date < page.today) {
        page.next = shiftDay(page.date, 1, page.zone);
    }

    auto currentMonth = monthOf(page.today, page.zone);
    // A malformed or future month is dropped, and the block follows the day shown.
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
    // The end is the start of the next local day, not 24 hours later, so days with a clock change
    // are covered exactly. Events that can't be read are counted through the last argument.
    page.events = store::listEvents(
        db, page.date, shiftDay(page.date, 1, page.zone),
        page.onlyHighlighted ? store::EventFilter::highlightedOnly : store::EventFilter::all,
        &page.unreadableEvents);
    for (const auto& event : page.events) {
        page.highlightedCount += event.highlighted ? 1 : 0;
    }
    page.rows = buildRows(page.events);
    page.shades = shadeRows(page.rows);
    page.dayLabel = dayLabel(page.date, page.today, page.zone);
    // Needs the events read above, since the keys come from them; with the highlighted filter on,
    // just the tickets of those events get titles.
    page.tickets = store::ticketTitleMap(db, dayTicketKeys(page.events));
    page.syncStates = store::readSyncStates(db);
    // The cached overview is copied into the page, so the model keeps its own.
    page.month = caches ? *caches->months.get(db, page.blockMonth, page.zone)
                        : buildMonthOverview(db, page.blockMonth, page.zone);
    page.standup =
        standupForPage(db, page, caches ? caches->standupSources.get(db) : standup::loadStandupSources(db));
    return page;
}

}  // namespace mirelda::views
