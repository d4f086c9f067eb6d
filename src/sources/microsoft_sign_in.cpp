/*
 * Signs a user in with the OAuth device code flow and keeps the tokens as one JSON record in the
 * database's settings. startDeviceFlow fetches the code the user has to enter, and pollToken asks
 * until the user has done so or the code expires. accessToken then serves the stored token, or
 * trades the refresh token for a new one near expiry. Both ways of getting tokens end in
 * storeTokenAnswer, the one place that writes them. The object caches no token: each call reads
 * the stored record.
 */
#include "sources/microsoft_sign_in.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/json_access.h"
#include "base/json_text.h"
#include "base/text.h"
#include "base/waiting.h"
#include "net/endpoints.h"
#include "net/http_service.h"

namespace mirelda::sources {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::string_view deviceCodeGrant = "urn:ietf:params:oauth:grant-type:device_code";
constexpr std::string_view hiddenSecret = "[hidden]";

// The identity platform may quote what it was sent in an error text; a token or a device code must not
// travel on into a message, a log line or the page.
std::string withoutSecrets(std::string text, const std::vector<std::string_view>& secrets) {
    for (auto secret : secrets) {
        // An empty text is found at every position, so the loop below would insert the marker
        // without end.
        if (secret.empty()) {
            continue;
        }
        // The search goes on behind the inserted marker, so a secret that happens to be part of
        // the marker's own text is not replaced again and again.
        for (auto at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at + hiddenSecret.size())) {
            text.replace(at, secret.size(), hiddenSecret);
        }
    }
    return text;
}

// Runs one exchange with the identity platform: a stop request becomes SignInCancelled, and any
// failure that quotes one of the secrets is raised again without it (an HttpError stays an HttpError).
template <typename Exchange>
net::HttpResponse exchangeWith(const std::vector<std::string_view>& secrets, std::stop_token stop,
                               Exchange&& exchange) {
    // The first handler that fits wins, so the general one has to stay last.
    try {
        return exchange();
    } catch (const net::RequestCancelled&) {
        // A cancellation that this stop token did not ask for is passed on as it is.
        if (stop.stop_requested()) {
            throw SignInCancelled();
        }
        throw;
    } catch (const net::HttpError& failure) {
        if (withoutSecrets(failure.what(), secrets) == failure.what()) {
            throw;
        }
        // Built anew from the response, so that callers can still read its status while the body
        // no longer quotes the secret.
        auto response = failure.response();
        response.body = withoutSecrets(std::move(response.body), secrets);
        throw net::HttpError(std::move(response));
    } catch (const std::exception& failure) {
        auto message = withoutSecrets(failure.what(), secrets);
        // Raising the original again keeps its concrete type; only a message that had to be
        // changed becomes a plain std::runtime_error.
        if (message == failure.what()) {
            throw;
        }
        throw std::runtime_error(message);
    }
}

// A number of seconds: a JSON number, or a number written as text (older endpoints of the identity
// platform send "3599"). None for anything else or a negative value.
std::optional<double> secondsAt(const nlohmann::json& answer, std::string_view member) {
    const auto* value = base::memberAt(answer, {member});
    if (!value) {
        return std::nullopt;
    }
    double number = 0;
    if (value->is_number()) {
        number = value->get<double>();
    } else if (value->is_string()) {
        try {
            std::size_t used = 0;
            const auto& text = value->get_ref<const std::string&>();
            number = std::stod(text, &used);
            // stod stops at the first character it cannot use: "3599s" uses 4 of 5 characters and
            // is refused rather than read as 3599.
            if (used != text.size()) {
                return std::nullopt;
            }
        } catch (const std::exception&) {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    // stod also accepts "inf" and "nan", which must not reach the arithmetic on durations.
    if (!std::isfinite(number) || number < 0) {
        return std::nullopt;
    }
    return number;
}

// An answered number of seconds within [least, most]; the cast to whole units is then defined.
template <typename Duration>
Duration boundedSeconds(double answered, Duration least, std::chrono::seconds most) {
    // Bounded while still a double, because rounding a huge answer such as 1e300 to an integer
    // first would have no defined result. Working in milliseconds keeps fractions: 7.5 seconds
    // becomes 7500, if the bounds allow it.
    auto bounded =
        std::clamp(answered * 1000.0, static_cast<double>(std::chrono::milliseconds(least).count()),
                   static_cast<double>(std::chrono::milliseconds(most).count()));
    return std::chrono::duration_cast<Duration>(std::chrono::milliseconds(std::llround(bounded)));
}

// The page the user is sent to: an https address with a host, of printable ASCII only, so that it
// is neither a script nor a text that acts on the terminal or reorders what it shows.
bool isPlainHttpsAddress(std::string_view uri) {
    if (!base::startsWithNoCase(uri, "https://") || uri.size() == 8 || uri[8] == '/') {
        return false;
    }
    // Holds whether char is signed or not: a byte above 0x7F is either negative and fails the
    // first test, or large and fails the second.
    return std::all_of(uri.begin(), uri.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

// An empty text is refused like a missing one. `what` is the wording for the error message, while
// `member` is the name in the answer.
std::string requiredText(const nlohmann::json& answer, std::string_view member, std::string_view what) {
    auto text = base::textAt(answer, {member});
    if (!text || text->empty()) {
        throw std::runtime_error("The Microsoft sign-in service answered without " + std::string(what) + ".");
    }
    return *text;
}

// Fractional Unix seconds of the program's clock: the margin is compared against them.
double unixSecondsNow() {
    return static_cast<double>(base::Clock::nowMs().time_since_epoch().count()) / 1000.0;
}

}  // namespace

MicrosoftSignIn::MicrosoftSignIn(const Config& config, store::Database db)
    : config_{base::trim(config.tenant), base::trim(config.clientId)}, db_(std::move(db)) {}

MicrosoftSignIn MicrosoftSignIn::fromSettings(const store::Settings& settings, store::Database db) {
    return MicrosoftSignIn({.tenant = settings.text(store::field::teamsTenant),
                            .clientId = settings.text(store::field::teamsClientId)},
                           std::move(db));
}

// An empty tenant falls back to the default here, not in the constructor, so config_ keeps what
// was set. Encoding keeps the tenant a single segment of the path.
std::string MicrosoftSignIn::endpoint(std::string_view name) const {
    auto tenant = config_.tenant.empty() ? std::string(defaultTenant) : config_.tenant;
    return net::endpointUrl(net::microsoftLoginEndpoint) + "/" + base::percentEncode(tenant) +
           "/oauth2/v2.0/" + std::string(name);
}

DeviceFlow MicrosoftSignIn::startDeviceFlow(std::stop_token stop) const {
    if (config_.clientId.empty()) {
        throw std::runtime_error(std::string(clientIdMissingMessage));
    }
    net::HttpClient client;
    // No secrets are listed because none exists yet: the device code comes only with this answer.
    auto response = exchangeWith({}, stop, [&] {
        return client.postForm(endpoint("devicecode"),
                               {{"client_id", config_.clientId}, {"scope", std::string(microsoftScope)}},
                               stop);
    });
    auto answer = response.json();
    DeviceFlow flow;
    flow.deviceCode = requiredText(answer, "device_code", "a device code");
    flow.userCode = requiredText(answer, "user_code", "a code to enter");
    flow.verificationUri = requiredText(answer, "verification_uri", "the address of its sign-in page");
    if (!isPlainHttpsAddress(flow.verificationUri)) {
        throw std::runtime_error(std::string(unsafeSignInPageMessage));
    }
    // A code that would have to be altered for display is refused, since the user would then enter
    // something other than what the service expects.
    if (base::terminalText(flow.userCode, base::LineBreaks::replace) != flow.userCode) {
        throw std::runtime_error(std::string(unsafeUserCodeMessage));
    }
    // A missing lifetime counts as 0, so pollToken reports the code as expired without asking
    // once. Rounding down never makes the code last longer than granted: 899.9 seconds become 899.
    flow.expiresIn = std::chrono::floor<seconds>(
        boundedSeconds(secondsAt(answer, "expires_in").value_or(0), milliseconds(0), longestDeviceCodeLife));
    // The default is also the lower bound: an answer asking for a shorter interval is raised to
    // it.
    flow.interval = boundedSeconds(secondsAt(answer, "interval").value_or(defaultPollInterval.count()),
                                   milliseconds(defaultPollInterval), longestPollInterval);
    return flow;
}

void MicrosoftSignIn::pollToken(const DeviceFlow& flow, std::stop_token stop) const {
    // The lifetime is counted from this call, so it belongs right after startDeviceFlow.
    const auto deadline = base::Clock::nowMs() + flow.expiresIn;
    auto interval = flow.interval;
    // Each answer is read here: a refusal ("authorization_pending") is the normal course of the wait.
    net::HttpClient client({.throwOnError = false});
    const std::vector<std::string_view> secrets{flow.deviceCode};
    while (base::Clock::nowMs() < deadline) {
        // The wait comes before the request, the first one included, as the user needs time to
        // enter the code.
        if (!base::pause(interval, stop) || stop.stop_requested()) {
            throw SignInCancelled();
        }
        // The code has expired during the wait: asking with it again would only fetch a refusal.
        if (base::Clock::nowMs() >= deadline) {
            break;
        }
        auto response = exchangeWith(secrets, stop, [&] {
            return client.postForm(endpoint("token"),
                                   {{"grant_type", std::string(deviceCodeGrant)},
                                    {"client_id", config_.clientId},
                                    {"device_code", flow.deviceCode}},
                                   stop);
        });
        auto answer = response.json();
        if (response.ok()) {
            storeTokenAnswer(answer);
            return;
        }
        auto error = base::textAt(answer, {"error"}).value_or("");
        if (error == "slow_down") {
            // The longer interval holds for the rest of the wait: two such answers add two steps.
            interval += slowDownStep;
            continue;
        }
        if (error == "authorization_pending") {
            continue;
        }
        auto description = base::textAt(answer, {"error_description"}).value_or("");
        // The most telling text available is used: the description, else the error code, else the
        // bare status, such as "HTTP 502".
        auto message = !description.empty() ? description
                       : !error.empty()     ? error
                                            : "HTTP " + std::to_string(response.status);
        throw std::runtime_error(withoutSecrets(std::move(message), secrets));
    }
    throw std::runtime_error(std::string(deviceCodeExpiredMessage));
}

// Looks only at whether a record exists. An expired or unreadable one counts as signed in, which
// lets signOut remove it.
bool MicrosoftSignIn::isSignedIn() const {
    return store::getSetting(db_, store::oauthTokenKey).has_value();
}

std::optional<TokenRecord> MicrosoftSignIn::record() const {
    auto stored = store::getSetting(db_, store::oauthTokenKey);
    if (!stored) {
        return std::nullopt;
    }
    nlohmann::json value;
    try {
        value = base::parseJson(*stored);
    } catch (const base::JsonTooDeep&) {
        // Null is no object, so a record nested too deeply ends in the same error as any other
        // unusable one.
        value = nullptr;
    }
    auto accessToken = base::textAt(value, {"access_token"});
    if (!value.is_object() || !accessToken) {
        throw std::runtime_error(
            "The Microsoft sign-in kept here cannot be read. Sign in again from the settings page.");
    }
    TokenRecord record{.accessToken = *accessToken, .refreshToken = base::textAt(value, {"refresh_token"})};
    if (const auto* expiresAt = base::memberAt(value, {"expires_at"}); expiresAt && expiresAt->is_number()) {
        // Rounded down, so that a fractional time never makes the token seem to last longer.
        record.expiresAt = static_cast<std::int64_t>(std::floor(expiresAt->get<double>()));
    }
    return record;
}

TokenRecord MicrosoftSignIn::storeTokenAnswer(const nlohmann::json& answer) const {
    std::optional<TokenRecord> previous;
    try {
        previous = record();
    } catch (const std::runtime_error&) {
        // A record that cannot be read has no refresh token to keep: the new answer replaces it whole.
    }
    TokenRecord next;
    // Throws before anything is written, so an answer without an access token leaves the stored
    // record as it was.
    next.accessToken = requiredText(answer, "access_token", "an access token");
    next.refreshToken = base::textAt(answer, {"refresh_token"});
    // OAuth lets a refresh answer omit the refresh token when the old one stays in use. Dropping
    // it here would force a new sign-in once the access token expires.
    if (!next.refreshToken && previous) {
        next.refreshToken = previous->refreshToken;
    }
    // Stored as a point in time, since the answer gives only a span. A missing span gives the
    // present moment, so the next accessToken call refreshes.
    next.expiresAt = base::Clock::now().time_since_epoch().count() +
                     std::chrono::floor<seconds>(boundedSeconds(secondsAt(answer, "expires_in").value_or(0),
                                                                milliseconds(0), longestTokenLife))
                         .count();

    nlohmann::ordered_json value;
    value["access_token"] = next.accessToken;
    value["refresh_token"] = next.refreshToken ? nlohmann::ordered_json(*next.refreshToken) : nullptr;
    value["expires_at"] = next.expiresAt;
    store::setSetting(db_, store::oauthTokenKey, value.dump());
    return next;
}

std::string MicrosoftSignIn::accessToken(std::stop_token stop) const {
    auto current = record();
    if (!current) {
        throw std::runtime_error(std::string(notSignedInMessage));
    }
    // The margin keeps a token from expiring while a request is under way. With a margin of 60
    // seconds, a token ending at 1000 is served until just before 940 and refreshed from then on.
    if (static_cast<double>(current->expiresAt - expiryMargin.count()) > unixSecondsNow()) {
        return current->accessToken;
    }
    auto refreshToken = current->refreshToken.value_or("");
    net::HttpClient client;
    // Both stored tokens are listed, so neither survives in an error text that quotes it.
    auto response = exchangeWith({refreshToken, current->accessToken}, stop, [&] {
        return client.postForm(endpoint("token"),
                               {{"grant_type", "refresh_token"},
                                {"client_id", config_.clientId},
                                {"refresh_token", refreshToken},
                                {"scope", std::string(microsoftScope)}},
                               stop);
    });
    // Stored before it is returned: the answer may bring a new refresh token, which the next
    // refresh has to send.
    return storeTokenAnswer(response.json()).accessToken;
}

// Tells whether there was a record to remove. Only the stored record goes; the service is not
// contacted.
bool MicrosoftSignIn::signOut() const {
    if (!isSignedIn()) {
        return false;
    }
    store::setSetting(db_, store::oauthTokenKey, std::nullopt);
    return true;
}

// The token is fixed in the header when the client is built and is not renewed by it, so work that
// outlasts the token needs a new client. The Prefer header asks Graph to give calendar times in
// UTC.
net::HttpClient graphClient(const MicrosoftSignIn& signIn, std::stop_token stop) {
    auto token = signIn.accessToken(stop);
    return net::HttpClient(
        {.baseUrl = net::endpointUrl(net::graphEndpoint),
         .headers = {{"Authorization", "Bearer " + token}, {"Prefer", "outlook.timezone=\"UTC\""}},
         .tries = 2});
}

}  // namespace mirelda::sources
