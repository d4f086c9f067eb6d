#include "views/day_page.h"

#include "app/runtime_context.h"
#include "collect/collection_run.h"
#include "store/settings.h"
#include "views/day_page_view.h"

namespace mirelda::views {

std::string pageTimeZone(const app::RuntimeContext& context) {
    return pageTimeZoneName(*context.settings.get());
}

bool anySourceConfigured(const store::SettingsMap& settings) {
    for (auto source : collect::sourceNames) {
        if (store::isSourceConfigured(source, settings)) {
            return true;
        }
    }
    return false;
}

void appendBrand(Html& html) {
    html.open("a", {{"class", "brand"}, {"href", "#/"}, {"title", "Back to the stand-up day"}})
        .empty("img", {{"src", "/logo.png"}, {"alt", ""}, {"width", "28"}, {"height", "28"}})
        .element("span", "Mirelda")
        .close();
}

void appendFooterControls(Html& html, const std::string& jobStatus) {
    html.element("span", {{"id", "job-status"}, {"class", "job-status"}, {"role", "status"}}, jobStatus);
    html.element("button",
                 {{"id", "theme-switch"},
                  {"class", "theme-switch"},
                  {"type", "button"},
                  {"role", "switch"},
                  {"aria-checked", "false"},
                  {"data-action", "toggle-theme"}},
                 "Dark mode");
}

DayPageDrawing DayPageController::load(const DayPageParams& params) {
    // One snapshot for the whole drawing: a save meanwhile shows at the next one.
    auto settings = context_.settings.get();
    DayPageDrawing drawing{.page = buildDayPage(context_.db, *settings, params),
                           .jobStatus = app::jobStatusText(context_)};
    drawing.page.sourceConfigured = anySourceConfigured(*settings);
    return drawing;
}

std::string DayPageController::render(const DayPageDrawing& drawing) const {
    return renderDayPage(drawing.page, drawing.jobStatus);
}

}  // namespace mirelda::views
