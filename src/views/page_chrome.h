#pragma once

#include <string>

#include "views/html.h"

namespace mirelda::views {

// The pieces every page shares: the brand link back to the day page, and the footer controls (the
// job status line `job-status` and the theme switch `theme-switch`).
void appendBrand(Html& html);
// A CSS class from a source name ("source-github"): only lower-case letters, so a stored name can
// never add classes.
std::string sourceClass(std::string_view source);
// The column headings shared by the day's timeline and the search results, each carrying its
// column's class ("col-time"…), which the style sheet sizes the columns by.
void appendTimelineHeadings(Html& html);
void appendFooterControls(Html& html, const std::string& jobStatus);

// What stands in for a page that could not be drawn: the header with the ways out ("Back to the day",
// and "Try again", which draws the same address again) above the notice paragraph with the text.
std::string renderErrorPage(std::string_view text);

}  // namespace mirelda::views
