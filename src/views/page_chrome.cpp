#include "views/page_chrome.h"

#include "collect/collection_run.h"

namespace mirelda::views {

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

}  // namespace mirelda::views
