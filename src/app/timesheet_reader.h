#pragma once

#include <cstddef>
#include <vector>

#include "base/day_span.h"
#include "standup/time_estimate.h"
#include "store/database.h"
#include "store/settings_values.h"
#include "views/timesheet.h"

namespace mirelda::app {

// The timesheet's lines of the days of `days`, day after day, from the events, the ticket titles
// and the corrections read once for the span: what `mirelda timesheet` writes. Rows whose dates cannot
// be read are left out and counted in `unreadable` when given.
std::vector<views::TimesheetLine> readTimesheet(const store::Database& db, const store::Settings& settings,
                                                const base::DaySpan& days, const standup::TimeRule& rule,
                                                std::size_t* unreadable = nullptr);

}  // namespace mirelda::app
