#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "store/database.h"
#include "store/settings.h"

namespace mirelda::sources {

// The Microsoft sign-in of the Teams calendar: the OAuth 2.0 device authorization grant of the
// Microsoft identity platform for a public client (the user's own Azure app), and the tokens it yields,
// kept sealed in the settings table under `store::oauthTokenKey`.
//
// The window and the command line drive it the same way:
//
//     MicrosoftSignIn signIn = MicrosoftSignIn::fromSettings(settings, db);
//     DeviceFlow flow = signIn.startDeviceFlow(stop);         // one request; HttpError when refused
//     show("Open " + flow.verificationUri + " and enter the code " + flow.userCode);
//     signIn.pollToken(flow, stop);                            // blocks until signed in, or throws
//
// `pollToken` blocks its thread (run it on a worker in the window) and returns once the token record
// is stored. It throws SignInCancelled ("Sign-in cancelled.") as soon as `stop` is requested, during a
// wait or a request, and sends nothing more; any other failure is a std::runtime_error whose message is
// shown as it is. No message ever carries a token or the device code.
//
// Every member is usable from any thread; an instance holds only its configuration and the database
// handle, so build one wherever convenient.

// The permissions asked for: reading the calendar, and a refresh token to keep reading it.
inline constexpr std::string_view microsoftScope = "Calendars.Read offline_access";
// The tenant of a blank `teams.tenant`.
inline constexpr std::string_view defaultTenant = "common";
// Between two token requests when the identity platform names no interval, and the least it may name:
// an interval of 0 would have the program ask as fast as the server answers.
inline constexpr std::chrono::seconds defaultPollInterval{5};
// The most an answered interval, the device code's validity and an access token's validity are taken
// for: the identity platform names 5 s, 15 min and about an hour, and larger numbers would overflow
// the clock's arithmetic.
inline constexpr std::chrono::seconds longestPollInterval{60};
inline constexpr std::chrono::seconds longestDeviceCodeLife{3600};
inline constexpr std::chrono::seconds longestTokenLife{86400};
// Added to the interval each time the identity platform answers "slow_down".
inline constexpr std::chrono::seconds slowDownStep{5};
// An access token with this much validity left or less is refreshed before use.
inline constexpr std::chrono::seconds expiryMargin{60};

inline constexpr std::string_view notSignedInMessage =
    "Not signed in to Microsoft. Sign in from the settings page.";
inline constexpr std::string_view clientIdMissingMessage =
    "Set the client ID of your Azure app in teams.client_id first.";
inline constexpr std::string_view signInCancelledMessage = "Sign-in cancelled.";
inline constexpr std::string_view deviceCodeExpiredMessage =
    "The device code expired before the sign-in was completed.";
inline constexpr std::string_view unsafeSignInPageMessage =
    "The Microsoft sign-in service gave a page to open that is not a plain https address, so the sign-in "
    "was stopped.";
inline constexpr std::string_view unsafeUserCodeMessage =
    "The Microsoft sign-in service gave a code to enter that holds control characters, so the sign-in was "
    "stopped.";

// The wait for the sign-in ended because its stop token was requested.
class SignInCancelled : public std::runtime_error {
  public:
    SignInCancelled() : std::runtime_error(std::string(signInCancelledMessage)) {}
};

// A sign-in in progress, as the device authorization endpoint started it.
struct DeviceFlow {
    // Shown to the user: the page to open and the code to enter there.
    std::string verificationUri;
    std::string userCode;
    // How long the code stays valid, and the pause between two token requests.
    std::chrono::seconds expiresIn{0};
    std::chrono::milliseconds interval{defaultPollInterval};
    // Secret of the waiting sign-in: sent only to the token endpoint, never shown or logged.
    std::string deviceCode;
};

// The stored record: `{"access_token": ..., "refresh_token": ... or null, "expires_at": unix seconds}`,
// members in that order.
struct TokenRecord {
    std::string accessToken;
    std::optional<std::string> refreshToken;
    std::int64_t expiresAt = 0;
};

class MicrosoftSignIn {
  public:
    struct Config {
        // `teams.tenant` as stored: blanks around it are dropped, blank means "common".
        std::string tenant;
        // `teams.client_id`, trimmed.
        std::string clientId;
    };

    MicrosoftSignIn(const Config& config, store::Database db);
    // From `teams.tenant` and `teams.client_id` of the settings.
    static MicrosoftSignIn fromSettings(const store::Settings& settings, store::Database db);

    // POST to the device authorization endpoint (one try). `clientIdMissingMessage`
    // without a client id (nothing is sent); HttpError when the identity platform refuses it (an unknown
    // client id or tenant); SignInCancelled when `stop` is requested. The interval is at least
    // `defaultPollInterval` and at most `longestPollInterval`, the validity at most
    // `longestDeviceCodeLife`. The page to open must be an https address of printable ASCII only, the
    // code free of control characters and direction overrides: both are shown to the user as they
    // are, so anything else fails the sign-in.
    DeviceFlow startDeviceFlow(std::stop_token stop = {}) const;
    // Polls the token endpoint every `flow.interval` (waiting on base::Clock) until the user has signed
    // in, then stores the token record. The first request goes one interval after the call.
    // Throws SignInCancelled; "The device code expired before the sign-in was completed."; or the
    // identity platform's `error_description` / `error` / "HTTP {status}".
    void pollToken(const DeviceFlow& flow, std::stop_token stop) const;

    // Whether a token record is stored.
    bool isSignedIn() const;
    // A valid access token: the stored one while more than `expiryMargin` of it is left, else a
    // refreshed one (stored first). "Not signed in to Microsoft. Sign in from the settings page." without
    // a record; HttpError when the refresh is refused, the record then stays as it was.
    std::string accessToken(std::stop_token stop = {}) const;
    // Deletes the token record; false when there was none.
    bool signOut() const;

    // "{microsoft-login}/{tenant}/oauth2/v2.0/{name}" for "devicecode" and "token".
    std::string endpoint(std::string_view name) const;
    const Config& config() const { return config_; }

  private:
    // Stores a successful token answer as the record, keeping the previous refresh token when the answer
    // has none.
    TokenRecord storeTokenAnswer(const nlohmann::json& answer) const;
    std::optional<TokenRecord> record() const;

    Config config_;
    store::Database db_;
};

// A client of Microsoft Graph (the `graph` endpoint as base URL) carrying a valid access token of
// `signIn`, fetched once here: `Authorization: Bearer ...`, `Prefer: outlook.timezone="UTC"`, two tries.
// Fails like `accessToken`.
net::HttpClient graphClient(const MicrosoftSignIn& signIn, std::stop_token stop = {});

}  // namespace mirelda::sources
