/*
 * Draws the settings page as one HTML string from a SettingsDrawing, which holds the setting
 * values, their errors, the secrets that cannot be unsealed and the state of the sign-in.
 * renderSettingsPage creates the Html builder and hands it to the append functions in page order,
 * so what a function writes lands wherever the builder stands at that moment. For that reason each
 * function closes what it opens. The fields, badges and accounts follow the tables of the store
 * (generalFields, sourceSettings). Ids are derived from setting keys and source names, and they
 * tie labels, notes, buttons and result lines together.
 */
#include "views/settings_page_view.h"

#include <algorithm>
#include <span>

#include "base/text.h"
#include "views/html.h"
#include "views/page_chrome.h"

namespace mirelda::views {
namespace {

// "github@oss" -> "github-oss": the part of an element's id that names a setting or an account.
std::string idPart(std::string_view name) {
    // The three characters replaced are those with a meaning of their own in a CSS selector. Two
    // names that differ only in them, such as "a.b" and "a_b", give the same id, so names drawn on
    // one page must differ elsewhere too.
    std::string id;
    for (char c : name) {
        id += (c == '.' || c == '_' || c == '@') ? '-' : c;
    }
    return id;
}

// The prefix keeps a setting's input apart from the other ids built with idPart, such as "test-"
// or "account-" followed by a name.
std::string fieldId(std::string_view key) {
    return "setting-" + idPart(key);
}

// Secrecy is looked at before the kind: a secret calendar link gets "password", not "url". The
// zone, yesNo and jiraKind kinds do not reach this function, as appendField draws them with
// controls of their own.
std::string_view inputType(const store::SettingField& field) {
    if (field.secrecy == store::Secrecy::secret) {
        return "password";
    }
    switch (field.kind) {
        case store::SettingKind::minutes:
        case store::SettingKind::duration:
            return "number";
        case store::SettingKind::url:
        case store::SettingKind::calendarLink:
            return "url";
        case store::SettingKind::email:
            return "email";
        // A kind without a case of its own falls back to plain text, so a new kind shows as a text
        // field until it is given one.
        default:
            return "text";
    }
}

// Turns an empty text into no value at all, for attributes that should not be written as an empty
// string.
std::optional<std::string> optional(std::string_view text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// A result line: its text and its state (neutral, success or failure) always set together.
void appendResult(Html& html, std::string_view id, std::string_view state = "neutral",
                  std::string_view text = "") {
    // The span is drawn even while it has no text: role "status" makes it a live region, and a
    // screen reader announces text put into a region that is already on the page.
    html.element("span",
                 {{"id", std::string(id)},
                  {"class", "result"},
                  {"data-state", std::string(state)},
                  {"role", "status"}},
                 text);
}

// A zone is typed and searched among the known ones: the field takes any text, the list below it
// offers the zones whose name holds what was typed ("par" finds Europe/Paris), and the save refuses a
// name that is no zone, as every front end does. The zones ride along in a template the script reads
// (outside the page's tree, so no one reads them as text of the page).
void appendZonePicker(Html& html, const SettingsDrawing& drawing, const std::string& key,
                      const std::string& value, bool invalid, const std::optional<std::string>& describedBy) {
    // The picker's parts share the field's id as their stem: for "setting-x" the list is
    // "setting-x-options" and the template "setting-x-zones". The input names both, in
    // aria-controls and data-zones, so the suffixes have to change together.
    const std::string id = fieldId(key);
    html.open("div", {{"class", "zone-picker"}});
    html.empty("input", {{"id", id},
                         {"name", key},
                         {"type", "text"},
                         {"value", value},
                         {"role", "combobox"},
                         {"aria-autocomplete", "list"},
                         {"aria-expanded", "false"},
                         {"aria-controls", id + "-options"},
                         {"placeholder", "Type to search, like par for Europe/Paris"},
                         {"spellcheck", "false"},
                         {"autocomplete", "off"},
                         {"autocapitalize", "off"},
                         {"autocorrect", "off"},
                         {"data-zones", id + "-zones"},
                         {"aria-invalid", invalid ? std::optional<std::string>("true") : std::nullopt},
                         {"aria-describedby", describedBy}});
    // The list starts empty and hidden, which agrees with aria-expanded "false" on the input
    // above.
    html.element("ul",
                 {{"id", id + "-options"},
                  {"class", "zone-options"},
                  {"role", "listbox"},
                  {"aria-label", "Time zones"},
                  flagAttribute("hidden", true)},
                 "");
    // A browser parses the content of a template but does not render it, so these options are
    // neither shown nor part of the form.
    html.open("template", {{"id", id + "-zones"}});
    for (const auto& zone : drawing.timezones) {
        html.element("option", {{"value", zone}}, "");
    }
    html.close();
    html.close();
}

// `key`: the field's own key, or a further account's key of the field.
void appendField(Html& html, const SettingsDrawing& drawing, const store::SettingField& field,
                 const std::string& key) {
    // The sub-heading belongs to the field's own key. An account's key differs from it, so the
    // heading is not repeated inside each further account, which has a heading already.
    if (!field.subHeading.empty() && key == field.key) {
        html.element("h3", {{"class", "sub-heading"}}, field.subHeading);
    }
    // The id, the value and the error are all looked up by `key` and not by field.key. The same
    // field drawn for the source and for an account thus gets two distinct inputs, and an error in
    // one does not mark the other.
    const std::string id = fieldId(key);
    const std::string value = store::settingOf(drawing.settings.map, key);
    auto error = drawing.errors.find(key);
    const bool invalid = error != drawing.errors.end();
    // The error and the hint share this id. It stays unique because the end of the function draws
    // one of them at most.
    const std::string noteId = id + "-note";
    // A field is described only by a note that is there: its error, else its hint.
    const std::optional<std::string> describedBy =
        invalid || !field.hint.empty() ? std::optional<std::string>(noteId) : std::nullopt;

    html.open("div", {{"class", "field"}});
    html.element("label", {{"for", id}}, field.label);
    // Decides the numeric attributes further down. It lists the same two kinds that inputType
    // turns into "number", so a further numeric kind has to be added in both places.
    const bool number =
        field.kind == store::SettingKind::minutes || field.kind == store::SettingKind::duration;
    // The branches differ only in the control. The label before them and the note after them are
    // common, so each branch must put `id` on its control and pass `invalid` and `describedBy` on
    // to it.
    if (field.kind == store::SettingKind::zone) {
        appendZonePicker(html, drawing, key, value, invalid, describedBy);
    } else if (field.kind == store::SettingKind::yesNo) {
        html.open("select", {{"id", id},
                             {"name", key},
                             {"autocomplete", "off"},
                             {"aria-invalid", invalid ? std::optional<std::string>("true") : std::nullopt},
                             {"aria-describedby", describedBy}});
        // Both options ask isYes about the same value, so exactly one is selected: whatever isYes
        // does not accept is shown as "No".
        html.element("option", {{"value", "no"}, flagAttribute("selected", !store::isYes(value))}, "No");
        html.element("option", {{"value", "yes"}, flagAttribute("selected", store::isYes(value))}, "Yes");
        html.close();
    } else if (field.kind == store::SettingKind::jiraKind) {
        // Only "datacenter", once trimmed, selects the second option. An empty or unknown value
        // shows as Jira Cloud, and that is then what the select holds when the form is saved.
        const bool dataCenter = base::trimView(value) == "datacenter";
        html.open("select", {{"id", id},
                             {"name", key},
                             {"autocomplete", "off"},
                             {"aria-invalid", invalid ? std::optional<std::string>("true") : std::nullopt},
                             {"aria-describedby", describedBy}});
        html.element("option", {{"value", "cloud"}, flagAttribute("selected", !dataCenter)}, "Jira Cloud");
        html.element("option", {{"value", "datacenter"}, flagAttribute("selected", dataCenter)},
                     "Jira Data Center or Server");
        html.close();
    } else {
        // A secret field gets a wrapper holding the input and its toggle. The same flag opens the
        // wrapper here and closes it after the button, so the two conditions must stay alike.
        const bool secret = field.secrecy == store::Secrecy::secret;
        if (secret) {
            html.open("div", {{"class", "secret-input"}});
        }
        // The lower bound depends on the kind: a duration starts at 1, while minutes may be 0.
        // Both go up in whole steps of 1. The "new-password" hint asks browsers not to fill in a
        // password they have saved for the page.
        html.empty("input", {{"id", id},
                             {"name", key},
                             {"type", std::string(inputType(field))},
                             {"value", value},
                             {"placeholder", optional(field.placeholder)},
                             {"spellcheck", "false"},
                             {"autocomplete", secret ? "new-password" : "off"},
                             {"autocapitalize", "off"},
                             {"autocorrect", "off"},
                             {"data-lpignore", "true"},
                             {"inputmode", number ? std::optional<std::string>("numeric") : std::nullopt},
                             {"min", number ? std::optional<std::string>(
                                                  field.kind == store::SettingKind::duration ? "1" : "0")
                                            : std::nullopt},
                             {"step", number ? std::optional<std::string>("1") : std::nullopt},
                             {"aria-invalid", invalid ? std::optional<std::string>("true") : std::nullopt},
                             {"aria-describedby", describedBy}});
        if (secret) {
            // Type "button" matters inside the form: a button without a type submits it. The
            // toggle finds its input through data-field, and aria-pressed starts at "false"
            // because the input is drawn as a password.
            html.element("button",
                         {{"type", "button"},
                          {"class", "secret-toggle"},
                          {"data-action", "toggle-secret"},
                          {"data-field", id},
                          {"title", "Show or hide"},
                          {"aria-controls", id},
                          {"aria-pressed", "false"}},
                         "Show");
            html.close();
        }
    }
    // An error takes the place of the hint instead of joining it, matching the order used for
    // `describedBy` above.
    if (invalid) {
        html.element("p", {{"id", noteId}, {"class", "field-error"}}, error->second);
    } else if (!field.hint.empty()) {
        html.element("p", {{"id", noteId}, {"class", "hint"}}, field.hint);
    }
    html.close();
}

// Serves a source and a further account alike: "github" gives the ids "test-github" and
// "test-github-result", "github@oss" gives "test-github-oss" and "test-github-oss-result". The
// data-source attribute keeps the name unchanged, since idPart cannot be reversed.
void appendTestRow(Html& html, std::string_view source) {
    html.open("div", {{"class", "action-row"}});
    html.element("button",
                 {{"type", "button"},
                  {"id", "test-" + idPart(source)},
                  {"class", "test-connection"},
                  {"data-source", std::string(source)}},
                 "Test connection");
    appendResult(html, "test-" + idPart(source) + "-result");
    html.close();
}

// Chooses one of four texts for a source or an account. A sealed secret outranks the configured
// state, and within it a keyring problem is told apart from a secret that cannot be unsealed at
// all.
void appendBadge(Html& html, const SettingsDrawing& drawing, std::string_view source) {
    const auto& unreadable = drawing.unreadableSecrets;
    auto secrets = store::sourceSecretKeys(source);
    // One unreadable secret among those of the source is enough. A source without secret keys is
    // not sealed, because any_of over an empty range is false.
    bool sealed = std::any_of(secrets.begin(), secrets.end(), [&](std::string_view key) {
        return std::find(unreadable.begin(), unreadable.end(), key) != unreadable.end();
    });
    bool configured = store::isSourceConfigured(source, drawing.settings);
    if (sealed) {
        // Its token reads as empty, yet the source is set up: collecting it fails, it is not skipped.
        html.element("span", {{"class", "badge"}, {"data-state", "failure"}},
                     drawing.keyringProblem ? "token sealed until the keyring is unlocked"
                                            : "token cannot be unsealed");
    } else {
        html.element("span", {{"class", "badge"}, {"data-state", configured ? "success" : "neutral"}},
                     configured ? "configured" : "not configured, skipped when collecting");
    }
}

// A further account of the source: its fields under their own keys, its test, and its removal, which
// keeps what it collected.
void appendAccount(Html& html, const SettingsDrawing& drawing, const store::SourceSettings& source,
                   const std::string& label) {
    // The account's full name identifies it in ids, in the badge and in the connection test. The
    // removal button carries the source and the label as two separate attributes instead.
    const std::string name = store::accountName(source, label);
    html.open("div", {{"class", "account"}, {"id", "account-" + idPart(name)}});
    html.open("h3", {{"class", "sub-heading"}});
    html.text(std::string(source.label) + " account \u201c" + label + "\u201d");
    appendBadge(html, drawing, name);
    html.close();
    // Only the fields the source lists as accountFields are drawn, each under a key made from the
    // field and the label. This is what makes appendField skip the sub-heading.
    for (const store::SettingField* field : source.accountFields) {
        appendField(html, drawing, *field, store::accountKey(*field, label));
    }
    appendTestRow(html, name);
    html.open("div", {{"class", "action-row"}});
    html.element("button",
                 {{"type", "button"},
                  {"id", "remove-" + idPart(name)},
                  {"class", "danger remove-account"},
                  {"data-source", std::string(source.name)},
                  {"data-label", label}},
                 "Remove this account");
    appendResult(html, "remove-" + idPart(name) + "-result");
    html.close();
    html.close();
}

void appendAddAccount(Html& html, const store::SourceSettings& source) {
    // The stem serves three elements: for a source named "github" the button is
    // "add-account-github", the input adds "-label" and the result line adds "-result".
    const std::string id = "add-account-" + std::string(source.name);
    html.open("div", {{"class", "field add-account"}});
    html.element("label", {{"for", id + "-label"}}, "Another " + std::string(source.label) + " account");
    // The input takes no more characters than accountLabelLimit, the limit held by the store, so
    // the number is not repeated here. Its description is the result line, which lets a message
    // about the label be read along with the field.
    html.open("div", {{"class", "action-row"}});
    // No name: the label is no setting, and the form's save does not send it.
    html.empty("input", {{"id", id + "-label"},
                         {"type", "text"},
                         {"placeholder", "a short label, such as work or oss"},
                         {"maxlength", std::to_string(store::accountLabelLimit)},
                         {"spellcheck", "false"},
                         {"autocomplete", "off"},
                         {"autocapitalize", "off"},
                         {"aria-describedby", id + "-result"}});
    html.element("button",
                 {{"type", "button"},
                  {"id", id},
                  {"class", "add-account-button"},
                  {"data-source", std::string(source.name)}},
                 "Add account");
    html.close();
    appendResult(html, id + "-result");
    html.close();
}

// An empty `source` means a section that belongs to no source, such as General, and leaves the
// badge out. Otherwise the badge is written inside the h2 and is part of the heading's text.
void appendHeading(Html& html, std::string_view title, const SettingsDrawing& drawing,
                   std::string_view source) {
    html.open("h2", {{"class", "section-title"}});
    html.text(title);
    if (!source.empty()) {
        appendBadge(html, drawing, source);
    }
    html.close();
}

// Writes nothing when every secret can be read. Otherwise it takes one of two forms: a single
// message for a keyring problem, or one paragraph for each secret that has to be entered again.
void appendUnreadableNotice(Html& html, const SettingsDrawing& drawing) {
    if (drawing.unreadableSecrets.empty()) {
        return;
    }
    html.open("div", {{"id", "settings-unreadable"}, {"class", "form-warning"}, {"role", "alert"}});
    if (drawing.keyringProblem) {
        // The values are intact and come back with the keyring: entering them again is not needed.
        std::string labels;
        // Joins the labels into one sentence. The separator is added only once `labels` holds
        // something, so two keys labelled A and B give "A, B", with no comma at either end.
        for (const auto& key : drawing.unreadableSecrets) {
            labels += (labels.empty() ? "" : ", ") + std::string(store::protectedKeyLabel(key));
        }
        html.element("p", *drawing.keyringProblem);
        html.element("p", "Until then the saved " + labels +
                              " cannot be unsealed, and the sources that need them fail when collecting.");
        html.close();
        // Returns before the loop below, whose advice to enter each value again would contradict
        // the message just written. The box has to be closed on this path as well.
        return;
    }
    for (const auto& key : drawing.unreadableSecrets) {
        // The Microsoft sign-in is not typed into a field, so "enter it again below" would not
        // fit. It is renewed with the button that appendMicrosoftSignIn draws.
        if (key == store::oauthTokenKey) {
            html.element(
                "p",
                "The saved Microsoft sign-in cannot be unsealed with this computer\u2019s key: sign in to "
                "Microsoft again.");
            continue;
        }
        html.element("p", "The saved " + std::string(store::protectedKeyLabel(key)) +
                              " cannot be unsealed with this computer\u2019s key: enter it again below, then "
                              "Save.");
    }
    html.close();
}

void appendIntro(Html& html, std::span<const store::IntroPiece> intro) {
    html.open("p", {{"class", "intro"}});
    for (const auto& piece : intro) {
        // The switch has no default: a style added to IntroStyle needs a case here, or its pieces
        // would be missing from the paragraph without any error.
        switch (piece.style) {
            case store::IntroStyle::text:
                html.text(piece.text);
                break;
            case store::IntroStyle::code:
                html.element("code", piece.text);
                break;
            case store::IntroStyle::link:
                html.element("a", {{"href", std::string(piece.href)}}, piece.text);
                break;
        }
    }
    html.close();
}

// Draws the sign-in as it stands at the time of drawing. teamsSignedIn decides the wording of the
// first button, whether "Sign out" is there at all, and the text of the result line.
void appendMicrosoftSignIn(Html& html, const SettingsDrawing& drawing) {
    html.open("div", {{"class", "action-row"}});
    html.element("button", {{"type", "button"}, {"id", "teams-sign-in"}},
                 drawing.teamsSignedIn ? "Sign in again" : "Sign in to Microsoft");
    if (drawing.teamsSignedIn) {
        html.element("button", {{"type", "button"}, {"id", "teams-sign-out"}}, "Sign out");
    }
    appendResult(html, "teams-auth-result", "neutral",
                 drawing.teamsSignedIn ? "Signed in." : "Not signed in.");
    html.close();
    // The box for the device code is on the page from the start but hidden, with the code itself
    // left empty. Its elements can then be found by id before a sign-in begins.
    html.open("div", {{"id", "teams-device"}, {"class", "device-box"}, flagAttribute("hidden", true)});
    html.open("p")
        .text("Open the sign-in page and enter the code ")
        .element("code", {{"id", "teams-code"}}, "")
        .close();
    html.open("div", {{"class", "action-row"}});
    html.element("button", {{"type", "button"}, {"id", "teams-open"}, {"class", "primary"}},
                 "Open the sign-in page");
    html.element("button", {{"type", "button"}, {"id", "teams-cancel"}}, "Cancel");
    html.close();
    html.close();
}

void appendSettingsForm(Html& html, const SettingsDrawing& drawing) {
    html.open("form", {{"id", "settings-form"}, {"class", "settings-form"}, {"autocomplete", "off"}});
    // The notice comes first in the form, so that "enter it again below" points the right way.
    appendUnreadableNotice(html, drawing);

    html.open("section", {{"class", "settings-section"}, {"id", "section-general"}});
    appendHeading(html, "General", drawing, "");
    // General settings belong to no source: this section has no badge and no connection test.
    for (const store::SettingField* field : store::generalFields) {
        appendField(html, drawing, *field, std::string(field->key));
    }
    html.close();

    // Sections follow the order of the table. Within one, the source's own fields, sign-in and
    // test come before the further accounts, and the row that adds an account comes last.
    for (const store::SourceSettings* source : store::sourceSettings) {
        html.open("section", {{"class", "settings-section"}, {"id", "section-" + std::string(source->name)}});
        appendHeading(html, source->title, drawing, source->name);
        appendIntro(html, source->intro);
        for (const store::SettingField* field : source->fields) {
            appendField(html, drawing, *field, std::string(field->key));
        }
        // A source with a signInKey gets the Microsoft sign-in block, whose ids are fixed. The
        // table may therefore hold only one such source, or the ids would appear twice.
        if (!source->signInKey.empty()) {
            appendMicrosoftSignIn(html, drawing);
        }
        appendTestRow(html, source->name);
        // An empty accountFields means the source allows a single account: neither the further
        // accounts nor the row to add one is drawn.
        if (!source->accountFields.empty()) {
            // The labels are read from the same settings map that gives the fields their values,
            // so the accounts drawn match the values shown.
            for (const auto& label : store::accountLabels(drawing.settings.map, *source)) {
                appendAccount(html, drawing, *source, label);
            }
            appendAddAccount(html, *source);
        }
        html.close();
    }

    html.close();
}

// The save bar closes the page rather than the form, so it stays in sight down to the page's end (the
// .env fill below the form says to save): its button submits the form by name.
void appendSaveBar(Html& html, const SettingsDrawing& drawing) {
    html.open("div", {{"class", "save-bar"}});
    html.element(
        "button",
        {{"type", "submit"}, {"id", "settings-save"}, {"class", "primary"}, {"form", "settings-form"}},
        "Save");
    // With errors the line is filled at drawing time, as the notes that explain them stand beside
    // the fields and may be out of sight from the bar.
    if (drawing.errors.empty()) {
        appendResult(html, "settings-result");
    } else {
        appendResult(html, "settings-result", "neutral", "Not saved: see the fields in red.");
    }
    html.close();
}

void appendBackfill(Html& html, const SettingsDrawing& drawing) {
    html.open("section", {{"class", "settings-section"}, {"id", "section-backfill"}});
    html.element("h2", {{"class", "section-title"}}, "Backfill history");
    html.element(
        "p", {{"class", "intro"}},
        "Collects past days one by one, newest first, and stops at the first problem. GitHub only keeps "
        "~30 days of pushes, PRs and reviews (commits are always found); GitLab and Jira keep what your "
        "instance keeps.");
    // Both dates end at `today`, so a browser offers no later day. The inputs have no name: they
    // are read by id and are no settings.
    html.open("div", {{"class", "field-row"}});
    html.open("div", {{"class", "field"}})
        .element("label", {{"for", "backfill-since"}}, "Oldest day")
        .empty("input",
               {{"id", "backfill-since"}, {"type", "date"}, {"value", "2023-01-01"}, {"max", drawing.today}})
        .close();
    html.open("div", {{"class", "field"}})
        .element("label", {{"for", "backfill-until"}}, "Newest day")
        .empty("input",
               {{"id", "backfill-until"}, {"type", "date"}, {"value", drawing.today}, {"max", drawing.today}})
        .close();
    html.open("div", {{"class", "field"}})
        .element("label", {{"for", "backfill-delay"}}, "Seconds per day (GitHub)")
        .empty("input", {{"id", "backfill-delay"},
                         {"type", "number"},
                         {"value", "2.1"},
                         {"min", "0"},
                         {"step", "0.1"},
                         {"inputmode", "decimal"}})
        .close();
    html.close();
    html.open("div", {{"class", "check-row"}});
    // One box for each source in the table, checked when the source is configured. The value is
    // the plain source name; further accounts get no box of their own.
    for (const store::SourceSettings* settings : store::sourceSettings) {
        const std::string_view source = settings->name;
        html.open("label", {{"class", "check"}})
            .empty("input", {{"type", "checkbox"},
                             {"id", "backfill-" + std::string(source)},
                             {"class", "backfill-source"},
                             {"value", std::string(source)},
                             flagAttribute("checked", store::isSourceConfigured(source, drawing.settings))})
            .text(settings->label)
            .close();
    }
    html.close();
    html.open("div", {{"class", "action-row"}});
    html.element("button", {{"type", "button"}, {"id", "backfill-start"}, {"class", "primary"}}, "Start");
    html.element("button", {{"type", "button"}, {"id", "backfill-stop"}, flagAttribute("hidden", true)},
                 "Stop");
    html.close();
    // A span long enough to ask first: the page shows the estimate here before it starts.
    html.open("div", {{"id", "backfill-confirm"},
                      {"class", "confirm-box"},
                      {"role", "group"},
                      {"aria-labelledby", "backfill-estimate"},
                      flagAttribute("hidden", true)});
    html.element("p", {{"id", "backfill-estimate"}}, "");
    html.open("div", {{"class", "action-row"}})
        .element("button", {{"type", "button"}, {"id", "backfill-confirm-start"}, {"class", "primary"}},
                 "Start the backfill")
        .element("button", {{"type", "button"}, {"id", "backfill-confirm-cancel"}}, "Cancel")
        .close();
    html.close();
    // Role "log" marks output that grows at its end, and tabindex "0" lets the keyboard reach the
    // block to scroll it.
    html.element("pre",
                 {{"id", "backfill-output"},
                  {"class", "output"},
                  {"role", "log"},
                  {"tabindex", "0"},
                  flagAttribute("hidden", true)},
                 "");
    html.close();
}

// Two separate ways in, each with its own button and result line: the first takes a database path,
// the second a pasted text that only fills the settings form and still needs a save.
void appendImport(Html& html) {
    html.open("section", {{"class", "settings-section"}, {"id", "section-import"}});
    html.element("h2", {{"class", "section-title"}}, "Import from the Laravel version");
    html.element(
        "p", {{"class", "intro"}},
        "Copies the events (with their highlights), ticket titles and sync checkpoints collected by the "
        "previous version. Running it again only adds what is missing.");
    html.open("div", {{"class", "field"}})
        .element("label", {{"for", "legacy-path"}}, "Path of its database")
        .empty("input", {{"id", "legacy-path"},
                         {"type", "text"},
                         {"placeholder", "/home/\u2026/mirelda_tovar/database/database.sqlite"},
                         {"spellcheck", "false"},
                         {"autocomplete", "off"},
                         {"autocapitalize", "off"}})
        .close();
    html.open("div", {{"class", "action-row"}});
    html.element("button", {{"type", "button"}, {"id", "legacy-import"}}, "Import");
    appendResult(html, "legacy-result");
    html.close();
    html.element("h3", {{"class", "sub-heading"}}, "Settings from its .env");
    html.open("div", {{"class", "field"}})
        .element("label", {{"for", "env-text"}},
                 "Paste the content of the .env file: the known variables fill the form above (save to keep "
                 "them).")
        .element("textarea",
                 {{"id", "env-text"},
                  {"rows", "5"},
                  {"placeholder", "GITHUB_TOKEN=\u2026\nGITLAB_URL=\u2026"},
                  {"spellcheck", "false"},
                  {"autocomplete", "off"},
                  {"autocapitalize", "off"}},
                 "")
        .close();
    html.open("div", {{"class", "action-row"}});
    html.element("button", {{"type", "button"}, {"id", "env-fill"}}, "Fill the form");
    appendResult(html, "env-result");
    html.close();
    html.close();
}

void appendMaintenance(Html& html, const SettingsDrawing& drawing) {
    html.open("section", {{"class", "settings-section"}, {"id", "section-maintenance"}});
    html.element("h2", {{"class", "section-title"}}, "Maintenance");
    html.element("p", {{"class", "intro"}},
                 "Switching Teams between the ICS link and Microsoft Graph changes the meeting identifiers: "
                 "delete the "
                 "collected meetings first, then collect them again.");
    html.open("div", {{"class", "action-row"}});
    html.element("button", {{"type", "button"}, {"id", "delete-teams"}, {"class", "danger"}},
                 "Delete collected Teams meetings");
    appendResult(html, "delete-teams-result");
    html.close();
    // Without a path the heading goes too, not just the row, so no empty "Database" part is left
    // behind.
    if (drawing.databasePath) {
        html.element("h3", {{"class", "sub-heading"}}, "Database");
        html.open("div", {{"class", "action-row"}});
        html.element("code", {{"id", "database-path"}, {"class", "path"}}, *drawing.databasePath);
        html.element("button", {{"type", "button"}, {"id", "reveal-db"}}, "Show in folder");
        html.close();
    }
    html.element("h3", {{"class", "sub-heading"}}, "Secrets");
    html.element("p", {{"id", "secret-storage"}, {"class", "intro"}}, drawing.secretStorage);
    html.close();
}

}  // namespace

// `known` is taken by value so that it can be sorted in place and returned. `drawn` counts only
// when no zone is known: it becomes the single choice, so the list is not empty. Otherwise
// {"Europe/Paris", "Africa/Cairo"} comes back with Africa/Cairo first, and `drawn` is not added.
std::vector<std::string> zoneChoices(const std::string& drawn, std::vector<std::string> known) {
    if (known.empty()) {
        return {drawn};
    }
    std::sort(known.begin(), known.end());
    return known;
}

std::string renderSettingsPage(const SettingsDrawing& drawing) {
    Html html;
    html.open("header", {{"class", "page-header"}});
    appendBrand(html);
    html.element("h1", {{"class", "page-title"}}, "Settings");
    html.open("nav", {{"class", "header-actions"}})
        .element("a", {{"href", "#/"}}, "\u2039 Back to the day")
        .close();
    html.close();
    html.open("main", {{"class", "page-main settings-page"}});
    // The form is closed again before the next three sections are written. HTML does not allow a
    // form inside a form, and this also keeps the backfill and import inputs out of what a save
    // submits.
    appendSettingsForm(html, drawing);
    appendBackfill(html, drawing);
    appendImport(html);
    appendMaintenance(html, drawing);
    // Has to stay the last part of main, after the sections that follow the form. Its button still
    // reaches the form through the id "settings-form", so that id and the button's form attribute
    // must match.
    appendSaveBar(html, drawing);
    html.close();
    html.open("footer", {{"class", "page-footer"}});
    // Drawn empty: this page shows no sync states of its own, and the footer controls follow with
    // the job status.
    html.element("div", {{"class", "sync-states"}}, "");
    appendFooterControls(html, drawing.jobStatus);
    html.close();
    return html.str();
}

}  // namespace mirelda::views
