#pragma once

#include <functional>
#include <string>

#include "views/day_page_model.h"
#include "views/html.h"

namespace mirelda::app {
struct RuntimeContext;
class Bridge;
}  // namespace mirelda::app

namespace mirelda::views {

// What one drawing of the day page needs: its model and the job status line of that moment.
struct DayPageDrawing {
    DayPage page;
    std::string jobStatus;
};

// The day page. A page controller offers `load` (reads what the page shows; runs on a worker thread
// and may block on the database) and `render` (turns that model into HTML, pure), and `leave`,
// called when the other page is shown. The page's controls are bound by the page script; what they
// ask of the program goes through the operations of `registerDayPageOperations`.
class DayPageController {
  public:
    explicit DayPageController(app::RuntimeContext& context) : context_(context) {}

    DayPageDrawing load(const DayPageParams& params);
    std::string render(const DayPageDrawing& drawing) const;
    void leave() {}

  private:
    app::RuntimeContext& context_;
};

// Whether any of the four sources has its settings filled in.
bool anySourceConfigured(const store::SettingsMap& settings);

// The pieces every page shares: the brand link back to the day page, and the footer controls (the
// job status line `job-status` and the theme switch `theme-switch`).
void appendBrand(Html& html);
void appendFooterControls(Html& html, const std::string& jobStatus);

// The `timezone` setting when it names a known zone, else the system's default zone.
std::string pageTimeZone(const app::RuntimeContext& context);

}  // namespace mirelda::views
