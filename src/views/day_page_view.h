#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "views/day_page_model.h"
#include "views/html.h"

namespace mirelda::views {

// The day page as HTML, from its model; `jobStatus` is the job status line's text at drawing time.
// Every text of the model goes through the escaping builder.
std::string renderDayPage(const DayPage& page, const std::string& jobStatus);

// The same as the window draws it: the page with only the first `firstRows` rows of the timeline (as
// many as fill the window), and whether rows follow (renderLaterRows), which the page shell asks for
// once the top is painted.
struct DayPageHtml {
    std::string html;
    bool laterRows = false;
};
DayPageHtml renderDayPageFirst(const DayPage& page, const std::string& jobStatus, std::size_t firstRows);
// The rows from row `from` on (0 is the first), as `<tr>` elements of the timeline's body; empty when none.
std::string renderLaterRows(const DayPage& page, std::size_t from);

// The parts, for the page and its tests.
void appendDayHeader(Html& html, const DayPage& page);
void appendMonthBlock(Html& html, const DayPage& page);
// `#day-coverage`, under the day's title: a mark per configured source the day's collections did not
// fully cover, its detail on hover; empty when every one is complete.
void appendDayCoverage(Html& html, const DayPage& page);
// Only the first `rowLimit` rows (the rest are left for renderLaterRows).
void appendTimeline(Html& html, const DayPage& page, std::size_t rowLimit = SIZE_MAX);
void appendSyncStates(Html& html, const DayPage& page);

// The empty timeline's sentence.
std::string emptyTimelineText(const DayPage& page);

}  // namespace mirelda::views
