#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include "app/bridge.h"
#include "collect/backfill.h"
#include "collect/collection_estimate.h"
#include "sources/microsoft_sign_in.h"
#include "store/settings.h"
#include "views/settings_page_view.h"

namespace mirelda::app {

struct RuntimeContext;

// The settings page. `load` gathers one drawing (a worker thread; may block on the database and the
// keyring), `render` turns it into HTML, `leave` is called when the day page is shown. The page
// script binds the controls; each asks the program through the operations of
// `registerSettingsPageOperations`, which call the named operations below.
class SettingsPage {
  public:
    explicit SettingsPage(RuntimeContext& context) : context_(context) {}

    // The saved settings without errors by default (read again first when another process saved
    // settings since they were read); after a refused save, the submitted values and their errors.
    views::SettingsDrawing load(std::map<std::string, std::string> errors = {},
                                std::optional<store::SettingsMap> settings = std::nullopt);
    std::string render(const views::SettingsDrawing& drawing) const;
    // Cancels a sign-in in progress; a backfill goes on.
    void leave();
    // The settings saved last (the runtime settings).
    store::SettingsMap savedSettings() const;

    // What a submitted form came to: saved, or refused with the page drawn again from the submitted
    // values and their messages.
    struct SaveResult {
        bool saved = false;
        std::string html;
    };
    // `drawn`: the values the form was drawn with. Only the fields changed since are written, and a
    // field that another process saved meanwhile refuses the save (saveSubmittedSettings).
    SaveResult save(const store::SettingsMap& drawn, const store::SettingsMap& submitted);
    void signOut();
    // The page drawn again from the form's values with a new, empty account of the source labelled
    // `label`, saved with the form's next save. Fails with a FieldError of "label" for a label that is
    // not one or already names an account of the source.
    std::string addAccount(const std::string& source, const std::string& label,
                           const store::SettingsMap& submitted);
    // Removes a further account's settings and open work (its events stay); the page drawn again from
    // the saved settings.
    std::string removeAccount(const std::string& source, const std::string& label);
    // The connection test of one source with the form's values, saved or not: the success text, or fails
    // with the message shown.
    std::string testConnection(const std::string& source, const store::SettingsMap& submitted,
                               std::stop_token stop);

    // The sign-in, in three calls so that the page can show each state: `beginSignIn` refuses a client
    // id or tenant that is not saved yet, cancels the sign-in in progress and numbers a new one;
    // `signInCode` asks for the code of that sign-in; `waitForSignIn` waits until the user signed in.
    // A sign-in replaced by a newer one, cancelled or left behind by leaving the page fails with
    // "Sign-in cancelled.".
    std::uint64_t beginSignIn(const store::SettingsMap& submitted);
    sources::DeviceFlow signInCode(std::uint64_t attempt);
    void waitForSignIn(std::uint64_t attempt);
    void cancelSignIn();

    // Runs the backfill inside the job lock as the job "backfill", each log line pushed to the page
    // as "backfillLog" {text}; true when every day was collected. `abort`: the program is closing.
    bool runBackfill(const collect::BackfillArgs& args, std::stop_token abort);
    // What the backfill would cost with the current settings, when it is long enough to ask first;
    // none when it is not, or when the backfill would refuse to start (it then says why itself).
    std::optional<collect::CollectionEstimate> longBackfillEstimate(const collect::BackfillArgs& args) const;
    // Stops the backfill in progress after its current day.
    void stopBackfill();
    // "Imported {events} event(s), …"; fails with the message shown on the import's result line (an
    // empty path as a FieldError of "path"; a file that cannot be opened as the database's error).
    std::string importLegacy(const std::string& pathField);
    // "{n} meeting(s) deleted."
    std::string deleteTeamsMeetings();
    // Shows mirelda.db in the file manager through `reveal`.
    void revealDatabase(const std::function<void(const std::filesystem::path&)>& reveal);

  private:
    RuntimeContext& context_;
    std::mutex mutex_;
    // The sign-in in progress: its number, its stop request and, once asked for, its code.
    struct SignIn {
        std::uint64_t attempt = 0;
        std::stop_source abort;
        std::optional<sources::DeviceFlow> flow;
    };
    // The stop request of the sign-in in progress (`signInAbort`), empty when none runs.
    std::optional<SignIn> signIn_;
    std::uint64_t signInAttempts_ = 0;
    // The stop request of the backfill in progress (`backfillAbort`), empty when none runs.
    std::optional<std::stop_source> backfillAbort_;
    // The accounts added on the page drawn now and not saved yet ("github@oss"): a save writes all of
    // their fields, which an account removed elsewhere meanwhile does not get back.
    std::set<std::string> addedAccounts_;
};

// The operations of the settings page (each reads the form's values as two lists, `keys` and
// `values`, for the thirteen settings in page order):
// - "settings.save" {keys, values, drawn}: {saved, html, notice}: html (the page drawn again) when
//   refused; `drawn` holds the value of each key when the page was drawn from the saved settings;
// - "settings.signOut": deletes the Microsoft sign-in record;
// - "settings.importLegacy" {path}: {text}; "settings.fillEnv" {text}: {entries: [{key, value}], text}
//   (fails with "No known variable found.", a FieldError of "text"); "settings.deleteTeams": {text};
// - "settings.revealDatabase": shows mirelda.db in the file manager through `reveal`;
// - "settings.test" {source, keys, values}: {text}, the connection test with the form's values;
// - "settings.signIn" {keys, values}: {attempt}; "settings.signInCode" {attempt}: {userCode,
//   verificationUri}; "settings.signInWait" {attempt}: {text}; "settings.signInCancel";
// - "settings.backfill" {since, until, sources, delay}: {failed} (a delay that is no number of 0 or more
//   fails as a FieldError of "delay"); "settings.backfillStop";
// - "settings.backfillEstimate" {since, until, sources, delay}: {confirm, text}: whether the backfill is
//   long enough to ask first, and its estimate then (empty otherwise).
void registerSettingsPageOperations(Bridge& bridge, const std::function<SettingsPage&()>& page,
                                    const std::function<void(const std::filesystem::path&)>& reveal);

// The form's values as the page sends them: every key must be a setting, each given once; a setting
// the form left out keeps its `saved` value.
store::SettingsMap submittedSettings(Arguments& arguments, const store::SettingsMap& saved);
// The same for the values the form was drawn with, the list `drawn` beside `keys`.
store::SettingsMap drawnSettings(Arguments& arguments, const store::SettingsMap& saved);

}  // namespace mirelda::app
