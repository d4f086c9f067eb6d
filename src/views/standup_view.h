#pragma once

#include "views/day_page_model.h"
#include "views/html.h"

#include <string>

namespace mirelda::views {

// Whether the day page shows a stand-up block: a summary with a section or a meeting, or open work.
bool hasStandupBlock(const DayPage& page);

// The stand-up block: its head with the copy button `copy-summary` (which carries the text it
// copies), the day's sections and meetings, then "À faire" and "Blocages" when there is open work.
// Nothing when `hasStandupBlock` is false.
void appendStandupBlock(Html& html, const DayPage& page);

// What the block says of its span: "Covers Friday, 3 January – Monday, 6 January 2025.", "Since the
// stand-up copied 6 Jan 09:30: …", or, with no recent copy, that it is the last working day.
std::string standupSpanText(const DayPage& page);

}  // namespace mirelda::views
