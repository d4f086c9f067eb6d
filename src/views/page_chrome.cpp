#include "views/page_chrome.h"

namespace mirelda::views {

void appendBrand(Html& html) {
    // The empty alt keeps screen readers from announcing the logo, as the name stands beside it.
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

std::string renderErrorPage(std::string_view text) {
    Html html;
    html.open("header", {{"class", "page-header"}});
    appendBrand(html);
    html.open("nav", {{"class", "header-actions"}})
        .element("a", {{"id", "error-back"}, {"href", "#/"}}, "\u2039 Back to the day")
        .element("button", {{"id", "error-retry"}, {"type", "button"}, {"data-action", "retry"}}, "Try again")
        .close();
    html.close();
    html.open("main", {{"class", "page-main"}})
        .element("p", {{"class", "notice"}, {"role", "alert"}}, text)
        .close();
    return html.str();
}

std::string sourceClass(std::string_view source) {
    std::string name = "source-";
    // Other characters are dropped, not replaced: "git-lab 2" gives "source-gitlab", and a blank
    // cannot begin a second class.
    for (char c : source) {
        if (c >= 'a' && c <= 'z') {
            name += c;
        }
    }
    return name;
}

void appendTimelineHeadings(Html& html) {
    // The search page spans these columns with a colspan of 5, which must change with their
    // number.
    for (auto [heading, column] :
         {std::pair{"Time", "col-time"}, std::pair{"Tool", "col-tool"}, std::pair{"Action", "col-action"},
          std::pair{"Description", "col-description"}, std::pair{"Ticket", "col-ticket"}}) {
        html.element("th", {{"class", column}}, heading);
    }
}

}  // namespace mirelda::views
