#pragma once

#include <string>

namespace mirelda::app {
struct RuntimeContext;
}

namespace mirelda::app {

// The model of one drawing of the settings page.
struct SettingsPageModel {
    std::string jobStatus;
};

// The settings page controller: `load` on a worker thread, `render` pure, `leave` when the day page
// is shown (see DayPageController).
class SettingsPage {
  public:
    explicit SettingsPage(app::RuntimeContext& context) : context_(context) {}

    SettingsPageModel load();
    std::string render(const SettingsPageModel& model) const;
    void leave() {}

  private:
    app::RuntimeContext& context_;
};

}  // namespace mirelda::app
