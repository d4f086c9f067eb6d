#pragma once

#include <string>

#include "views/day_page_model.h"
#include "views/html.h"

namespace mirelda::views {

// The day page as HTML, from its model; `jobStatus` is the job status line's text at drawing time.
// Every text of the model goes through the escaping builder.
std::string renderDayPage(const DayPage& page, const std::string& jobStatus);

// The same as the window draws it: the page with only the first rows of a long day's timeline, and
// whether rows follow (renderLaterRows), which the page shell asks for once the top is painted.
struct DayPageHtml {
    std::string html;
    bool laterRows = false;
};
DayPageHtml renderDayPageFirst(const DayPage& page, const std::string& jobStatus);
// The rows past those of renderDayPageFirst, as `<tr>` elements of the timeline's body; empty when none.
std::string renderLaterRows(const DayPage& page);

// The parts, for the page and its tests.
void appendDayHeader(Html& html, const DayPage& page);
void appendMonthBlock(Html& html, const DayPage& page);
// With `firstRowsOnly`, the rows past the first screens are left for renderLaterRows.
void appendTimeline(Html& html, const DayPage& page, bool firstRowsOnly = false);
void appendSyncStates(Html& html, const DayPage& page);

// The empty timeline's sentence.
std::string emptyTimelineText(const DayPage& page);

}  // namespace mirelda::views
