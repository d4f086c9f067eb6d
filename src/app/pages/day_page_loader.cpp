/*
 * Loads the model of the day page in three steps: plan what to show, read it from the database
 * into a snapshot, and build the page from both. The plan steers the reading, since its filter,
 * month, open-work mode and stand-up span decide which queries run. Optional caches serve the
 * month overview and the stand-up sources; without them both are loaded directly.
 */
#include "app/pages/day_page_loader.h"

#include <utility>

#include "store/day_coverage.h"
#include "store/event_store.h"
#include "store/standup_copies.h"
#include "store/sync_states.h"
#include "store/time_corrections.h"
#include "store/work_items.h"
#include "views/standup_text.h"

namespace mirelda::app {

namespace {

// The titles of the day's keys, taken from every title the stand-up reads anyway (the same rows
// store::ticketTitleMap would read for those keys).
store::TicketTitleMap dayTicketTitles(const std::vector<store::Event>& events,
                                      const store::TicketTitleMap& every) {
    // A key without a known title is left out of the result, so its absence here means that no
    // title was found.
    store::TicketTitleMap titles;
    for (const auto& key : views::dayTicketKeys(events)) {
        if (auto it = every.find(key); it != every.end()) {
            titles.emplace(key, it->second);
        }
    }
    return titles;
}

}  // namespace

views::DayPageSnapshot readDayPage(const store::Database& db, const views::DayPage& planned,
                                   DayPageCaches* caches) {
    views::DayPageSnapshot snapshot;
    snapshot.events = store::listEvents(
        db, planned.date, views::shiftDay(planned.date, 1, planned.zone),
        planned.onlyHighlighted ? store::EventFilter::highlightedOnly : store::EventFilter::all,
        &snapshot.unreadableEvents);
    // With the filter on, `events` lacks the day's other events, so the whole day is read
    // separately. Only the first read reports unreadable events.
    if (planned.onlyHighlighted) {
        snapshot.wholeDayEvents =
            store::listEvents(db, planned.date, views::shiftDay(planned.date, 1, planned.zone));
    }
    const std::string day = base::formatDay(planned.date, planned.zone);
    // The day is passed as both first and last, which makes a range of one day.
    snapshot.timeCorrections = store::listTimeCorrections(db, day, day);
    snapshot.syncStates = store::readSyncStates(db);
    snapshot.latestAttempts = store::latestAttempts(db);
    snapshot.dayCoverage = store::readDayCoverage(db, day, day);
    auto [firstDay, lastDay] = views::monthDays(planned.blockMonth);
    snapshot.monthCoverage = store::readDayCoverage(db, firstDay, lastDay);
    snapshot.month = caches ? *caches->months.get(db, planned.blockMonth, planned.zone)
                            : loadMonthOverview(db, planned.blockMonth, planned.zone);
    snapshot.standupSources = caches ? caches->standupSources.get(db) : loadStandupSources(db);
    // Must follow the line above, whose result it dereferences. With the highlight filter on, only
    // the keys of the highlighted events are looked up.
    snapshot.tickets = dayTicketTitles(snapshot.events, snapshot.standupSources->titles);
    if (views::openWorkModeOf(planned) == standup::OpenWorkMode::included) {
        snapshot.workItems = store::listWorkItems(db);
    }
    snapshot.standupEvents = readStandupSpanEvents(db, planned);
    // When the stand-up covers just the page's own day, `dayCoverage` already holds that day and
    // this second read is skipped.
    if (const auto& span = planned.standupSpan.days;
        span != base::DaySpan::oneDay(base::localDate(planned.date, planned.zone))) {
        snapshot.standupCoverage =
            store::readDayCoverage(db, base::dayText(span.first), base::dayText(span.last));
    }
    return snapshot;
}

views::DayPage loadDayPage(const store::Database& db, const store::Settings& settings,
                           const views::DayPageParams& params, DayPageCaches* caches, base::Instant now) {
    // `now` also goes to buildDayPage, so the plan and the finished page agree on the current
    // moment.
    auto today = base::startOfDay(now, settings.zone);
    auto page = views::planDayPage(settings, params, today, store::lastEventBefore(db, today));
    // Has to run before readDayPage, which takes the stand-up's days from the plan.
    planStandupSpanOf(db, page, params);
    auto snapshot = readDayPage(db, page, caches);
    // Both are moved because nothing reads them afterwards; any further use of the plan or
    // snapshot belongs above this line.
    return views::buildDayPage(std::move(page), std::move(snapshot), now);
}

}  // namespace mirelda::app
