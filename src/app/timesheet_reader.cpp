/*
 * Builds the timesheet one calendar day at a time, in day order, matching each day's events with
 * the corrections and titles loaded beforehand for the whole span.
 */
#include "app/timesheet_reader.h"

#include <iterator>

#include "store/event_store.h"
#include "store/tickets.h"
#include "store/time_corrections.h"

namespace mirelda::app {

std::vector<views::TimesheetLine> readTimesheet(const store::Database& db, const store::Settings& settings,
                                                const base::DaySpan& days, const standup::TimeRule& rule,
                                                std::size_t* unreadable) {
    const base::Zone zone = settings.zone;
    // The upper bound is the text of the last day itself, not of the day after.
    auto corrections = store::listTimeCorrections(db, base::formatDay(days.start(zone), zone),
                                                  base::formatDay(base::startOfDay(days.last, zone), zone));
    auto titles = store::ticketTitleMap(db);
    std::vector<views::TimesheetLine> lines;
    for (const auto& day : days.days()) {
        // Both bounds come from the calendar, not from adding 24 hours, so a day on which the
        // clocks change keeps its 23 or 25 hours.
        auto start = base::startOfDay(day, zone);
        auto end = base::startOfDay(base::dayAfter(day), zone);
        auto events = store::listEvents(db, start, end, store::EventFilter::all, unreadable);
        auto dayLines = views::dayTimesheet(events, start, end, zone, titles, corrections, rule);
        lines.insert(lines.end(), std::make_move_iterator(dayLines.begin()),
                     std::make_move_iterator(dayLines.end()));
    }
    return lines;
}

}  // namespace mirelda::app
