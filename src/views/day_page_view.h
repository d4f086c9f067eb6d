#pragma once

#include <string>

#include "views/day_page_model.h"
#include "views/html.h"

namespace mirelda::views {

// The day page as HTML, from its model; `jobStatus` is the job status line's text at drawing time.
// Every text of the model goes through the escaping builder.
std::string renderDayPage(const DayPage& page, const std::string& jobStatus);

// The same in two parts, as the window draws it: the page with the first rows of the timeline, and
// the rows of a long day past the first screens (`<tr>` elements of the timeline's body, empty when
// none), which the page shell parses and adds once the top of the page is painted.
struct DayPageHtml {
    std::string html;
    std::string laterRows;
};
DayPageHtml renderDayPageParts(const DayPage& page, const std::string& jobStatus);

// The parts, for the page and its tests.
void appendDayHeader(Html& html, const DayPage& page);
void appendMonthBlock(Html& html, const DayPage& page);
// With `laterRows`, the rows past the first screens go there instead.
void appendTimeline(Html& html, const DayPage& page, Html* laterRows = nullptr);
void appendSyncStates(Html& html, const DayPage& page);

// The empty timeline's sentence.
std::string emptyTimelineText(const DayPage& page);

}  // namespace mirelda::views
