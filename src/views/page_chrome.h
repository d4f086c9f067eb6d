#pragma once

#include <string>

#include "store/settings.h"
#include "views/html.h"

namespace mirelda::views {

// Whether any of the four sources has its settings filled in.
bool anySourceConfigured(const store::SettingsMap& settings);

// The pieces every page shares: the brand link back to the day page, and the footer controls (the
// job status line `job-status` and the theme switch `theme-switch`).
void appendBrand(Html& html);
void appendFooterControls(Html& html, const std::string& jobStatus);

}  // namespace mirelda::views
