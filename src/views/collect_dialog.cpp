/*
 * Holds the rules and the markup of the dialog that picks a day or a range of days to collect. The
 * picked texts go through checkCollectDays(), then collectingText() words the progress line and
 * collectDays() shapes them for the run. Those two share one rule, that an empty or equal end day
 * means a single day, and they validate nothing, so the checks have to come first.
 */
#include "views/collect_dialog.h"

#include "base/time.h"
#include "views/html.h"

namespace mirelda::views {

namespace {

// Only whether the text parses matters; the instant is dropped, so the configured zone is not
// needed.
bool isDay(std::string_view text) {
    return base::parseDayParam(text, base::utcZone()).has_value();
}

}  // namespace

// Gives at most one message per field, and today itself is allowed. With today 2025-03-08, from
// 2025-03-09 and to 2025-03-07 give two messages: the start is in the future and the end lies
// before the start.
std::vector<std::string> checkCollectDays(std::string_view from, std::string_view to,
                                          std::string_view today) {
    std::vector<std::string> messages;
    if (!isDay(from)) {
        messages.emplace_back("Pick a valid day.");
    } else if (from > today) {
        messages.emplace_back("The day cannot be in the future.");
    }
    if (!to.empty()) {
        if (!isDay(to)) {
            messages.emplace_back("Pick a valid end day.");
        } else if (to < from) {
            messages.emplace_back("The end day must be on or after the start day.");
        } else if (to > today) {
            messages.emplace_back("The end day cannot be in the future.");
        }
    }
    return messages;
}

std::string collectingText(std::string_view from, std::string_view to) {
    if (to.empty() || to == from) {
        return "Collecting " + std::string(from) + "…";
    }
    return "Collecting " + std::string(from) + " to " + std::string(to) + "…";
}

CollectDays collectDays(std::string_view from, std::string_view to) {
    if (to.empty() || to == from) {
        return CollectDays{.date = std::string(from), .from = std::nullopt, .to = std::nullopt};
    }
    return CollectDays{.date = std::nullopt, .from = std::string(from), .to = std::string(to)};
}

std::string renderCollectForm() {
    Html html;
    // The checks below are the dialog's own, so the browser's validation bubbles stay out of the way.
    html.open("form", {{"id", "collect-form"}, {"class", "dialog-form"}, {"novalidate", ""}});
    html.open("div", {{"class", "field"}})
        .element("label", {{"id", "collect-from-label"}, {"for", "collect-from"}}, "Day")
        .empty("input", {{"id", "collect-from"}, {"name", "from"}, {"type", "date"}, {"required", ""}})
        .close();
    // Starts hidden, and its input is not marked required, so a single day can be sent without it.
    html.open("div", {{"id", "collect-to-field"}, {"class", "field"}, {"hidden", ""}})
        .element("label", {{"for", "collect-to"}}, "To (inclusive)")
        .empty("input", {{"id", "collect-to"}, {"name", "to"}, {"type", "date"}})
        .close();
    html.open("label", {{"class", "check"}})
        .empty("input", {{"id", "collect-range"}, {"type", "checkbox"}})
        .text(" Range of days")
        .close();
    html.element(
        "p", {{"class", "hint"}},
        "Events already collected are updated, never duplicated. A long range can take a few minutes.");
    html.element("pre", {{"id", "collect-output"}, {"class", "output"}, {"role", "log"}, {"hidden", ""}}, "");
    // Cancel carries type "button" because a button inside a form submits it by default.
    html.open("div", {{"class", "dialog-buttons"}})
        .element("button", {{"id", "collect-cancel"}, {"type", "button"}}, "Cancel")
        .element("button", {{"id", "collect-run"}, {"type", "submit"}, {"class", "primary"}}, "Collect")
        .close();
    html.close();
    return html.str();
}

}  // namespace mirelda::views
