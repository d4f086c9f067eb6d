#include "app/pages/settings_page.h"

#include "app/pages/day_page_controller.h"
#include "app/runtime_context.h"
#include "views/html.h"
#include "views/page_chrome.h"

namespace mirelda::app {

using views::Html;

SettingsPageModel SettingsPage::load() {
    return SettingsPageModel{.jobStatus = app::jobStatusText(context_)};
}

std::string SettingsPage::render(const SettingsPageModel& model) const {
    Html html;
    html.open("header", {{"class", "page-header"}});
    views::appendBrand(html);
    html.element("h1", {{"class", "page-title"}}, "Settings");
    html.open("nav", {{"class", "header-actions"}})
        .element("a", {{"href", "#/"}}, "\u2039 Back to the day")
        .close();
    html.close();
    html.open("main", {{"class", "page-main settings-page"}}).close();
    html.open("footer", {{"class", "page-footer"}});
    html.element("div", {{"class", "sync-states"}}, "");
    views::appendFooterControls(html, model.jobStatus);
    html.close();
    return html.str();
}

}  // namespace mirelda::app
