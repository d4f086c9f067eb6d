#pragma once

#include <string>

#include "views/day_page_model.h"
#include "views/html.h"

namespace mirelda::views {

// The day page as HTML, from its model; `jobStatus` is the job status line's text at drawing time.
// Every text of the model goes through the escaping builder.
std::string renderDayPage(const DayPage& page, const std::string& jobStatus);

// The parts, for the page and its tests.
void appendDayHeader(Html& html, const DayPage& page);
void appendMonthBlock(Html& html, const DayPage& page);
void appendTimeline(Html& html, const DayPage& page);
void appendSyncStates(Html& html, const DayPage& page);

// The empty timeline's sentence.
std::string emptyTimelineText(const DayPage& page);

}  // namespace mirelda::views
