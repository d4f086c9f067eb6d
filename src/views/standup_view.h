#pragma once

#include "views/day_page_model.h"
#include "views/html.h"

namespace mirelda::views {

// Whether the day page shows a stand-up block: a summary with a section or a meeting, or open work.
bool hasStandupBlock(const DayPage& page);

// The stand-up block: its head with the copy button `copy-summary` (which carries the text it
// copies), the day's sections and meetings, then "À faire" and "Blocages" when there is open work.
// Nothing when `hasStandupBlock` is false.
void appendStandupBlock(Html& html, const DayPage& page);

}  // namespace mirelda::views
