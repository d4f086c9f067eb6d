/*
 * Draws the settings page and carries out what it asks: saving, accounts, connection tests, the
 * Microsoft sign-in, backfills and imports. A refused save or an added account redraws the page
 * from the submitted values, while a removed account redraws it from the stored ones. The sign-in
 * is three calls in order, `beginSignIn`, `signInCode` and `waitForSignIn`, tied together by an
 * attempt number. `mutex_` guards the pending sign-in, the backfill's stop source and the accounts
 * added but not yet saved, and it is released before network calls and jobs so that cancelling can
 * get through.
 */
#include "app/pages/settings_page.h"

#include <algorithm>

#include "app/runtime_context.h"
#include "app/settings_save.h"
#include "base/clock.h"
#include "base/errors.h"
#include "base/text.h"
#include "base/time.h"
#include "collect/collection_run.h"
#include "collect/run_log.h"
#include "collect/test_connection.h"
#include "store/database.h"
#include "store/event_store.h"
#include "store/legacy_import.h"
#include "store/secret_protection.h"

namespace mirelda::app {
namespace {

// The trimmed path without one double quote at each end, as a path copied from a file manager
// often comes.
std::string unquotedPath(const std::string& field) {
    // The quotes are tested one after the other on what is left, so a lone quote gives an empty
    // path and the second test then removes nothing.
    std::string path = base::trim(field);
    if (path.starts_with('"')) {
        path.erase(0, 1);
    }
    if (path.ends_with('"')) {
        path.pop_back();
    }
    return path;
}

}  // namespace

// Given `settings`, draws those values, such as a form that was refused, and leaves the runtime
// settings as they are. Without them, it draws the saved settings and forgets the accounts that
// were added but not saved.
views::SettingsDrawing SettingsPage::load(std::map<std::string, std::string> errors,
                                          std::optional<store::SettingsMap> settings) {
    views::SettingsDrawing drawing;
    if (settings) {
        drawing.settings = store::parseSettings(*settings);
    } else {
        {
            // A page drawn from the saved settings shows no account that was only added.
            std::lock_guard lock(mutex_);
            addedAccounts_.clear();
        }
        auto saved = currentSettings(context_);
        // Secrets that a locked keyring kept sealed come back once it is unlocked, without a restart.
        drawing.settings = store::withUnsealedSecrets(context_.db, *saved);
        // Written back only when unsealing changed a value, so an ordinary drawing leaves the
        // runtime settings alone.
        if (drawing.settings.map != saved->map) {
            context_.settings.revise(saved, drawing.settings);
        }
    }
    drawing.errors = std::move(errors);
    // Taken from the settings being drawn, so a redrawn form gets the zone that was submitted and
    // not the saved one.
    const std::string drawnZone = store::settingOf(drawing.settings.map, store::field::timezone.key);
    auto known = base::knownTimeZones();
    drawing.timezones = views::zoneChoices(drawnZone, known);
    // Reading the record also tells whether it can still be unsealed.
    drawing.teamsSignedIn = isSignedInToMicrosoft(context_.db);
    if (auto path = store::databaseFilePath()) {
        drawing.databasePath = path->string();
    }
    drawing.today = base::formatDay(base::Clock::now(), drawing.settings.zone);
    drawing.secretStorage = store::secretStorageDescription();
    drawing.keyringProblem = store::unavailableSecretKeyMessage();
    drawing.unreadableSecrets = store::unreadableSecretKeys(context_.db);
    drawing.jobStatus = jobStatusText(context_);
    return drawing;
}

std::string SettingsPage::render(const views::SettingsDrawing& drawing) const {
    return views::renderSettingsPage(drawing);
}

// Leaving gives up a pending sign-in, but a running backfill goes on.
void SettingsPage::leave() {
    cancelSignIn();
}

// Does nothing when no sign-in is pending. The tokens already handed to `signInCode` and
// `waitForSignIn` share the stop state, so they still see the request after the reset.
void SettingsPage::cancelSignIn() {
    std::lock_guard lock(mutex_);
    if (signIn_) {
        signIn_->abort.request_stop();
        signIn_.reset();
    }
}

// Tests the values in the form, so a connection can be tried before it is saved.
std::string SettingsPage::testConnection(const std::string& source, const store::SettingsMap& submitted,
                                         std::stop_token stop) {
    if (!store::parseAccountName(source)) {
        throw BridgeRefusal("The argument \"source\" of settings.test must name a source or an account.");
    }
    return collect::testConnection(source, store::parseSettings(submitted), context_.db, stop);
}

// Replaces the pending sign-in, if there is one, and returns the number that the next two calls
// must give.
std::uint64_t SettingsPage::beginSignIn(const store::SettingsMap& submitted) {
    auto saved = currentSettings(context_);
    const auto form = store::parseSettings(submitted);
    // The later steps build the sign-in from the saved settings, not from the form. Without this
    // check, a changed client ID or tenant would be ignored without a word.
    for (const auto* field : {&store::field::teamsClientId, &store::field::teamsTenant}) {
        if (form.text(*field) != saved->text(*field)) {
            throw base::UsageError("Save the client ID and tenant first.");
        }
    }
    if (!saved->isFilled(store::field::teamsClientId)) {
        throw base::UsageError("Set the client ID of your Azure app first.");
    }
    std::lock_guard lock(mutex_);
    // The earlier attempt may still be waiting in another call, so it is told to stop before its
    // record is replaced.
    if (signIn_) {
        signIn_->abort.request_stop();
    }
    // Built first and moved in: clang cannot default-construct a member struct in place here.
    signIn_.emplace(SignIn{});
    // Numbers are not reused: if attempt 1 is waiting when attempt 2 begins, whatever attempt 1
    // does next finds another number and leaves the new one alone.
    signIn_->attempt = ++signInAttempts_;
    return signIn_->attempt;
}

sources::DeviceFlow SettingsPage::signInCode(std::uint64_t attempt) {
    std::stop_token stop;
    {
        std::lock_guard lock(mutex_);
        if (!signIn_ || signIn_->attempt != attempt) {
            throw sources::SignInCancelled();
        }
        // The token is copied out under the lock, and the lock ends with this block: held during
        // the request below, it would make `cancelSignIn` wait for the answer.
        stop = signIn_->abort.get_token();
    }
    auto signIn = sources::MicrosoftSignIn::fromSettings(*context_.settings.get(), context_.db);
    auto flow = signIn.startDeviceFlow(stop);
    std::lock_guard lock(mutex_);
    // Checked again, because the attempt may have been cancelled or replaced during the request,
    // and its code must not be stored in another attempt.
    if (!signIn_ || signIn_->attempt != attempt) {
        throw sources::SignInCancelled();
    }
    signIn_->flow = flow;
    return flow;
}

// Needs the flow that `signInCode` stored. Called before that, or with the number of an old
// attempt, it throws SignInCancelled.
void SettingsPage::waitForSignIn(std::uint64_t attempt) {
    std::stop_token stop;
    sources::DeviceFlow flow;
    {
        std::lock_guard lock(mutex_);
        if (!signIn_ || signIn_->attempt != attempt || !signIn_->flow) {
            throw sources::SignInCancelled();
        }
        stop = signIn_->abort.get_token();
        // A copy, because `signIn_` may be reset while the polling below runs without the lock.
        flow = *signIn_->flow;
    }
    auto signIn = sources::MicrosoftSignIn::fromSettings(*context_.settings.get(), context_.db);
    try {
        signIn.pollToken(flow, stop);
    } catch (...) {
        std::lock_guard lock(mutex_);
        // Only this attempt's own record is cleared. A newer attempt may have begun during the
        // polling and must stay.
        if (signIn_ && signIn_->attempt == attempt) {
            signIn_.reset();
        }
        throw;
    }
    std::lock_guard lock(mutex_);
    if (signIn_ && signIn_->attempt == attempt) {
        signIn_.reset();
    }
}

// There are two ways to end a backfill, and the job gets both: the page's stop request through
// `stopRequest`, and the end of the bridge call through `abort`.
bool SettingsPage::runBackfill(const collect::BackfillArgs& args, std::stop_token abort) {
    std::stop_source stopRequest;
    {
        std::lock_guard lock(mutex_);
        // Copies of a stop source share one state, so a request made through the member reaches
        // the token that the job holds.
        backfillAbort_ = stopRequest;
    }
    collect::RunLog log([this](const collect::LogLine& line) {
        context_.push("backfillLog", Json{{"text", line.text}});
    });
    try {
        bool collected = runBackfillJob(context_, args, log, stopRequest.get_token(), abort);
        std::lock_guard lock(mutex_);
        // Cleared after success and after an exception alike, so a later `stopBackfill` finds
        // nothing to stop.
        backfillAbort_.reset();
        return collected;
    } catch (...) {
        std::lock_guard lock(mutex_);
        backfillAbort_.reset();
        throw;
    }
}

// Empty both when there is no estimate and when the estimate is too short to ask about, so the
// caller only has to test for a value.
std::optional<collect::CollectionEstimate> SettingsPage::longBackfillEstimate(
    const collect::BackfillArgs& args) const {
    auto estimate = collect::estimateBackfill(*currentSettings(context_), args, base::Clock::now());
    if (estimate && collect::needsConfirmation(*estimate)) {
        return estimate;
    }
    return std::nullopt;
}

void SettingsPage::stopBackfill() {
    std::lock_guard lock(mutex_);
    if (backfillAbort_) {
        backfillAbort_->request_stop();
    }
}

store::SettingsMap SettingsPage::savedSettings() const {
    return context_.settings.get()->map;
}

// Saves `submitted`, with `drawn` telling what the page showed before the user's changes. A
// refusal returns the page drawn again with its errors, a success returns no page.
SettingsPage::SaveResult SettingsPage::save(const store::SettingsMap& drawn,
                                            const store::SettingsMap& submitted) {
    // What another process saved reaches the runtime settings even when this save is refused.
    auto saved = currentSettings(context_);
    // The fields of an account added on the page are all written, even those left at their defaults:
    // their rows are what make the account.
    std::vector<std::string> added;
    {
        std::lock_guard lock(mutex_);
        for (const auto& key : store::settingKeysOf(submitted)) {
            auto account = store::parseAccountKey(key);
            // A key is forced only if it belongs to an account, is not stored yet and its account
            // was added on this page. One that is missing for another reason is left to the usual
            // comparison.
            if (account && !saved->map.contains(key) &&
                addedAccounts_.contains(store::accountName(*account->source, account->label))) {
                added.push_back(key);
            }
        }
    }
    auto outcome = saveSubmittedSettings(context_.db, drawn, submitted, ChangedElsewhere::refuse, added);
    if (!outcome.errors.empty()) {
        // Drawing from `submitted` keeps what the user typed. It also leaves `addedAccounts_` in
        // place, so the next try still writes the new accounts in full.
        return {.saved = false, .html = render(load(outcome.errors, submitted))};
    }
    // The runtime settings are replaced before `settingsSaved` is called, so that whatever it
    // starts reads the new values.
    context_.settings.replace(outcome.saved, std::move(outcome.stamp));
    context_.settingsSaved();
    {
        std::lock_guard lock(mutex_);
        // These accounts have their rows now and need no special treatment in the next save.
        addedAccounts_.clear();
    }
    return {.saved = true, .html = {}};
}

void SettingsPage::signOut() {
    signOutOfMicrosoft(context_.db);
}

namespace {

// An unknown source and one without account fields are refused alike, so callers can go through
// `accountFields` without a check.
const store::SourceSettings& sourceWithAccounts(const std::string& source) {
    const store::SourceSettings* settings = store::sourceSettingsNamed(source);
    if (!settings || settings->accountFields.empty()) {
        throw BridgeRefusal("The argument \"source\" must name a source that may have several accounts.");
    }
    return *settings;
}

}  // namespace

// Writes nothing to the database: the account exists only in the redrawn form and in
// `addedAccounts_` until `save` stores it.
std::string SettingsPage::addAccount(const std::string& source, const std::string& label,
                                     const store::SettingsMap& submitted) {
    const store::SourceSettings& settings = sourceWithAccounts(source);
    const std::string typed = base::trim(label);
    if (!store::isAccountLabel(typed)) {
        throw FieldError("label", std::string(store::accountLabelRule()));
    }
    // The labels come from the submitted form, so an account added a moment ago and not saved yet
    // also counts as a duplicate.
    auto labels = store::accountLabels(submitted, settings);
    if (std::find(labels.begin(), labels.end(), typed) != labels.end()) {
        throw FieldError("label", "There is already a " + std::string(settings.label) + " account \u201c" +
                                      typed + "\u201d.");
    }
    // The defaults go into a copy of the form, so the other edits survive the redraw.
    auto values = submitted;
    for (const store::SettingField* field : settings.accountFields) {
        values[store::accountKey(*field, typed)] = std::string(store::accountDefault(*field));
    }
    {
        std::lock_guard lock(mutex_);
        addedAccounts_.insert(store::accountName(settings, typed));
    }
    return render(load({}, values));
}

// Unlike adding, removing is stored at once. The page is then drawn from the saved settings, so
// edits not saved yet and accounts only added are dropped.
std::string SettingsPage::removeAccount(const std::string& source, const std::string& label) {
    const store::SourceSettings& settings = sourceWithAccounts(source);
    if (!store::isAccountLabel(label)) {
        throw BridgeRefusal("The argument \"label\" must be an account's label.");
    }
    store::removeAccount(context_.db, settings, label);
    // The runtime settings and the automatic collection follow the stored ones.
    currentSettings(context_);
    return render(load());
}

namespace {

// The "Seconds per day (GitHub)" field: a number at least 0, or the default when left empty.
double backfillDelay(const std::string& field) {
    auto text = base::trim(field);
    if (text.empty()) {
        return collect::defaultBackfillDelaySeconds;
    }
    std::size_t used = 0;
    double seconds = -1;
    try {
        seconds = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // The whole text must be a number: "1.5" uses 3 of 3 characters and passes, "2s" uses 1 of 2
    // and is refused. A failed conversion sets `used` to 0, which cannot match a text that is not
    // empty. The negated comparison also refuses NaN, which `seconds < 0` would let through.
    if (used != text.size() || !(seconds >= 0)) {
        throw FieldError("delay", "Seconds per day must be a number of 0 or more.");
    }
    return seconds;
}

// The backfill fields as the page sends them: {since, until, sources, delay}.
collect::BackfillArgs backfillArgs(Arguments& a) {
    // Reads the last arguments of its operation and closes them with `finish`, so its callers must
    // read nothing more afterwards.
    collect::BackfillArgs backfill{
        .since = a.text("since"), .until = a.text("until"), .sources = a.texts("sources")};
    std::string delay = a.text("delay");
    a.finish();
    // The end may be left blank and then means today. The start is passed on as typed.
    if (base::isBlank(backfill.until)) {
        backfill.until = "today";
    }
    backfill.delaySeconds = backfillDelay(delay);
    return backfill;
}

}  // namespace

std::string SettingsPage::importLegacy(const std::string& pathField) {
    std::string path = unquotedPath(pathField);
    if (path.empty()) {
        throw FieldError("path", "Paste the full path of database.sqlite.");
    }
    // Reworded, each failure keeps its kind.
    auto cannotOpen = [](const std::exception& e) {
        return "Cannot open this file: " + base::errorMessage(e);
    };
    // Declared outside the `try` so that the file stays open for the import below, whose own
    // errors are then not reworded as a failure to open.
    std::optional<store::LegacyFile> legacy;
    try {
        legacy.emplace(std::filesystem::absolute(path));
    } catch (const store::DatabaseWriteError& e) {
        throw store::DatabaseWriteError(cannotOpen(e));
    } catch (const store::DatabaseError& e) {
        throw store::DatabaseError(cannotOpen(e));
    } catch (const std::exception& e) {
        throw std::runtime_error(cannotOpen(e));
    }
    return store::importedText(store::importLegacyDatabase(context_.db, legacy->db()));
}

std::string SettingsPage::deleteTeamsMeetings() {
    return std::to_string(store::deleteEventsOfSource(context_.db, "teams")) + " meeting(s) deleted.";
}

void SettingsPage::revealDatabase(const std::function<void(const std::filesystem::path&)>& reveal) {
    auto path = store::databaseFilePath();
    if (!path) {
        throw std::runtime_error("The folder of the database is not known.");
    }
    reveal(*path);
}

namespace {

// The list `valuesName` read against the list `keys`, as submittedSettings describes.
store::SettingsMap formSettings(Arguments& arguments, const std::string& valuesName,
                                const store::SettingsMap& saved) {
    auto keys = arguments.texts("keys");
    auto values = arguments.texts(valuesName);
    if (keys.size() != values.size()) {
        throw BridgeRefusal("The arguments \"keys\" and \"" + valuesName +
                            "\" must be as long as each other.");
    }
    store::SettingsMap submitted;
    // Starts from the saved values, so a setting the page did not send keeps its own and does not
    // become empty.
    for (const auto& key : store::settingKeysOf(saved)) {
        submitted[key] = store::settingOf(saved, key);
    }
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // Keys and values are paired by position, so a key sent twice would let the last value win
        // in silence. It is refused, as an unknown name is. A valid key that is not saved yet
        // passes, which an added account needs.
        bool known = store::isSettingKey(keys[i]);
        if (!known || std::find(seen.begin(), seen.end(), keys[i]) != seen.end()) {
            throw BridgeRefusal("The argument \"keys\" must name each setting at most once; \"" + keys[i] +
                                "\" is not one.");
        }
        seen.push_back(keys[i]);
        submitted[keys[i]] = values[i];
    }
    return submitted;
}

}  // namespace

store::SettingsMap submittedSettings(Arguments& arguments, const store::SettingsMap& saved) {
    return formSettings(arguments, "values", saved);
}

// Reads the same "keys" list as `submittedSettings`, so both maps cover the same settings.
store::SettingsMap drawnSettings(Arguments& arguments, const store::SettingsMap& saved) {
    return formSettings(arguments, "drawn", saved);
}

// `page` is called inside the handlers and not here, so the page is looked up anew for each
// operation that needs it.
void registerSettingsPageOperations(Bridge& bridge, const std::function<SettingsPage&()>& page,
                                    const std::function<void(const std::filesystem::path&)>& reveal) {
    bridge.add("settings.save", [page](const Json& args, std::stop_token) {
        Arguments a("settings.save", args);
        SettingsPage& settings = page();
        // One copy serves as the base of both maps, so a setting the page did not send is equal in
        // `drawn` and `submitted` and does not look like an edit.
        auto saved = settings.savedSettings();
        auto submitted = submittedSettings(a, saved);
        auto drawn = drawnSettings(a, saved);
        a.finish();
        auto result = settings.save(drawn, submitted);
        return Json{{"saved", result.saved},
                    {"html", result.html},
                    {"notice", result.saved ? "Settings saved." : ""}};
    });
    bridge.add("settings.addAccount", [page](const Json& args, std::stop_token) {
        Arguments a("settings.addAccount", args);
        std::string source = a.text("source");
        std::string label = a.text("label");
        SettingsPage& settings = page();
        // Must come before `finish`, since it reads "keys" and "values" from the same arguments.
        auto submitted = submittedSettings(a, settings.savedSettings());
        a.finish();
        return Json{{"html", settings.addAccount(source, label, submitted)}};
    });
    bridge.add("settings.removeAccount", [page](const Json& args, std::stop_token) {
        Arguments a("settings.removeAccount", args);
        std::string source = a.text("source");
        std::string label = a.text("label");
        a.finish();
        return Json{
            {"html", page().removeAccount(source, label)},
            {"notice", "Account \u201c" + label + "\u201d removed. The events it collected are kept."}};
    });
    bridge.add("settings.signOut", [page](const Json& args, std::stop_token) {
        Arguments("settings.signOut", args).finish();
        page().signOut();
        return Json::object();
    });
    bridge.add("settings.importLegacy", [page](const Json& args, std::stop_token) {
        Arguments a("settings.importLegacy", args);
        std::string path = a.text("path");
        a.finish();
        return Json{{"text", page().importLegacy(path)}};
    });
    // Saves nothing: the values found go back to the page for its form, and a save has to follow.
    bridge.add("settings.fillEnv", [](const Json& args, std::stop_token) {
        Arguments a("settings.fillEnv", args);
        std::string text = a.text("text");
        a.finish();
        auto found = store::settingsFromEnvText(text);
        if (found.empty()) {
            throw FieldError("text", "No known variable found.");
        }
        Json entries = Json::array();
        std::string names;
        for (const auto& [key, value] : found) {
            entries.push_back(Json{{"key", key}, {"value", value}});
            // The comma goes before every name but the first, so two names give "A, B".
            names += (names.empty() ? "" : ", ") + std::string(store::settingEnvName(key));
        }
        return Json{{"entries", entries}, {"text", "Filled: " + names + ". Check them, then Save."}};
    });
    bridge.add("settings.deleteTeams", [page](const Json& args, std::stop_token) {
        Arguments("settings.deleteTeams", args).finish();
        return Json{{"text", page().deleteTeamsMeetings()}};
    });
    bridge.add("settings.test", [page](const Json& args, std::stop_token stop) {
        Arguments a("settings.test", args);
        std::string source = a.text("source");
        SettingsPage& settings = page();
        auto submitted = submittedSettings(a, settings.savedSettings());
        a.finish();
        return Json{{"text", settings.testConnection(source, submitted, stop)}};
    });
    // Only opens the attempt. The page passes the number on to "settings.signInCode", then to
    // "settings.signInWait".
    bridge.add("settings.signIn", [page](const Json& args, std::stop_token) {
        Arguments a("settings.signIn", args);
        SettingsPage& settings = page();
        auto submitted = submittedSettings(a, settings.savedSettings());
        a.finish();
        return Json{{"attempt", settings.beginSignIn(submitted)}};
    });
    bridge.add("settings.signInCode", [page](const Json& args, std::stop_token) {
        Arguments a("settings.signInCode", args);
        auto attempt = a.integer("attempt");
        a.finish();
        // A negative number becomes a very large one here, which matches no attempt, so the call
        // ends as a cancelled sign-in.
        auto flow = page().signInCode(static_cast<std::uint64_t>(attempt));
        return Json{{"userCode", flow.userCode}, {"verificationUri", flow.verificationUri}};
    });
    bridge.add("settings.signInWait", [page](const Json& args, std::stop_token) {
        Arguments a("settings.signInWait", args);
        auto attempt = a.integer("attempt");
        a.finish();
        page().waitForSignIn(static_cast<std::uint64_t>(attempt));
        return Json{{"text", "Signed in. Teams meetings will now be collected."}};
    });
    bridge.add("settings.signInCancel", [page](const Json& args, std::stop_token) {
        Arguments("settings.signInCancel", args).finish();
        page().cancelSignIn();
        return Json::object();
    });
    // Returns when the backfill has ended. Until then the page follows it through the
    // "backfillLog" lines.
    bridge.add("settings.backfill", [page](const Json& args, std::stop_token abort) {
        Arguments a("settings.backfill", args);
        auto backfill = backfillArgs(a);
        return Json{{"failed", !page().runBackfill(backfill, abort)}};
    });
    bridge.add("settings.backfillEstimate", [page](const Json& args, std::stop_token) {
        Arguments a("settings.backfillEstimate", args);
        auto estimate = page().longBackfillEstimate(backfillArgs(a));
        return Json{{"confirm", estimate.has_value()},
                    {"text", estimate ? collect::estimateText(*estimate) : std::string()}};
    });
    // Only asks for the stop: the pending "settings.backfill" call is the one that reports the
    // end.
    bridge.add("settings.backfillStop", [page](const Json& args, std::stop_token) {
        Arguments("settings.backfillStop", args).finish();
        page().stopBackfill();
        return Json::object();
    });
    bridge.add("settings.revealDatabase", [page, reveal](const Json& args, std::stop_token) {
        Arguments("settings.revealDatabase", args).finish();
        page().revealDatabase(reveal);
        return Json::object();
    });
}

}  // namespace mirelda::app
