/*
 * Builds the HTML form for a call or a note entered by hand, as one fixed text that depends on no
 * input. Two helpers write the kind choice and the labelled inputs into the shared builder, and
 * both close what they opened. The ticket hint, the error line and the delete button are in the
 * markup from the start but hidden, with ids to reach them by.
 */
#include "views/manual_dialog_view.h"

#include <initializer_list>
#include <string_view>

#include "views/html.h"

namespace mirelda::views {

namespace {

// The name's example for each kind: a call's title, or what a note says was done (both French, as the
// stand-up that quotes them).
constexpr std::string_view callExample = "Call avec Quenor";
constexpr std::string_view noteExample = "Préparation de la démo client";

// The id ties the label to its input, but the input's attributes are written as given, so the
// caller must repeat the same id there or the label points at nothing.
void appendField(Html& html, const char* id, const char* label, std::initializer_list<Attribute> input) {
    html.open("div", {{"class", "field"}})
        .element("label", {{"for", id}}, label)
        .empty("input", input)
        .close();
}

// The shared name "kind" makes the two radio buttons exclude each other, and the checked one's
// value, "call" or "note", is what the form carries. Call starts checked, which fits the
// placeholder the name field starts with.
void appendKindChoice(Html& html) {
    html.open("fieldset", {{"id", "manual-kind"}, {"class", "kind-choice"}}).element("legend", "Type");
    html.open("label", {{"class", "check"}})
        .empty("input", {{"id", "manual-kind-call"},
                         {"type", "radio"},
                         {"name", "kind"},
                         {"value", "call"},
                         {"checked", ""}})
        .text(" Call / ")
        .element("span", {{"lang", "fr"}}, "réunion")
        .close();
    html.open("label", {{"class", "check"}})
        .empty("input", {{"id", "manual-kind-note"}, {"type", "radio"}, {"name", "kind"}, {"value", "note"}})
        .text(" Note")
        .close();
    html.close();
}

}  // namespace

std::string renderManualForm() {
    Html html;
    // The checks are the program's own (they count characters as it does), so the browser's validation
    // bubbles and length caps stay out of the way: a cap would count UTF-16 units and cut pasted text.
    html.open("form", {{"id", "manual-form"}, {"class", "dialog-form"}, {"novalidate", ""}});
    appendKindChoice(html);
    // Both examples travel along as data attributes, so the placeholder can be switched with the
    // kind without the texts standing in a second place.
    appendField(html, "manual-name", "Name",
                {{"id", "manual-name"},
                 {"name", "title"},
                 {"type", "text"},
                 {"required", ""},
                 {"autocomplete", "off"},
                 {"placeholder", std::string(callExample)},
                 {"data-placeholder-call", std::string(callExample)},
                 {"data-placeholder-note", std::string(noteExample)}});
    html.open("div", {{"class", "field-row"}});
    // With novalidate on the form, required does not hold back a submit; it still tells assistive
    // technology that the field is mandatory.
    appendField(html, "manual-date", "Day",
                {{"id", "manual-date"}, {"name", "date"}, {"type", "date"}, {"required", ""}});
    appendField(html, "manual-start", "Start",
                {{"id", "manual-start"}, {"name", "start"}, {"type", "time"}, {"required", ""}});
    appendField(html, "manual-end", "End (optional)",
                {{"id", "manual-end"}, {"name", "end"}, {"type", "time"}});
    html.close();
    // Written through element with an empty text, not through empty, because a textarea needs its
    // end tag: without one the browser would take the markup after it as its text.
    html.open("div", {{"class", "field"}})
        .element("label", {{"for", "manual-text"}}, "Text (optional)")
        .element(
            "textarea",
            {{"id", "manual-text"}, {"name", "text"}, {"rows", "4"}, {"placeholder", "What it was about"}},
            "")
        .close();
    html.element("p", {{"id", "manual-ticket-hint"}, {"class", "hint"}, {"hidden", ""}},
                 "Optional: mention a ticket key (e.g. QWTR-123) to show the note next to that ticket.");
    html.element("p", {{"id", "manual-error"}, {"class", "form-error"}, {"role", "alert"}, {"hidden", ""}},
                 "");
    // Delete and Cancel have the type "button" so that they do not submit the form; Save does,
    // also when Enter is pressed in an input.
    html.open("div", {{"class", "dialog-buttons"}})
        .element("button", {{"id", "manual-delete"}, {"type", "button"}, {"class", "danger"}, {"hidden", ""}},
                 "Delete")
        .element("button", {{"id", "manual-cancel"}, {"type", "button"}}, "Cancel")
        .element("button", {{"id", "manual-save"}, {"type", "submit"}, {"class", "primary"}}, "Save")
        .close();
    html.close();
    // str throws while an element is open, so an open left without its close above shows up here.
    return html.str();
}

}  // namespace mirelda::views
