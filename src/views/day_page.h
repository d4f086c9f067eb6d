#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/time.h"
#include "views/html.h"

namespace mirelda::app {
struct RuntimeContext;
}

namespace mirelda::views {

// The day page's parameters as the fragment gives them; a malformed value counts as not given.
struct DayPageParams {
    std::optional<std::string> date;
    std::optional<std::string> month;
    bool highlighted = false;
};

// One row of sync_states as the footer shows it.
struct SyncState {
    std::string source;
    app::Instant lastRunAt;
    std::optional<std::string> lastError;
};

// The model of one drawing of the day page.
struct DayPage {
    std::string tz;
    std::vector<SyncState> syncStates;
    std::string jobStatus;
};

// The day page. A page controller offers `load` (reads what the page shows; runs on a worker thread
// and may block on the database) and `render` (turns that model into HTML, pure), and `leave`,
// called when the other page is shown.
class DayPageController {
  public:
    explicit DayPageController(app::RuntimeContext& context) : context_(context) {}

    DayPage load(const DayPageParams& params);
    std::string render(const DayPage& page) const;
    void leave() {}

  private:
    app::RuntimeContext& context_;
};

// The pieces every page shares: the brand link back to the day page, and the footer controls (the
// job status line `job-status` and the theme switch `theme-switch`).
void appendBrand(Html& html);
void appendFooterControls(Html& html, const std::string& jobStatus);

// The `timezone` setting when it names a known zone, else the system's default zone.
std::string pageTimeZone(const app::RuntimeContext& context);

}  // namespace mirelda::views
