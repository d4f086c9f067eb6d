#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_service.h"

// What the user reads when a service refuses a request or cannot be reached: one sentence that names
// the service, what was refused and what to do, then the service's own words, quieter, for whoever
// digs further. The run log, the connection test and the backfill all tell a service's failure
// through here.
namespace mirelda::collect {

// How a service knows who asks, which decides what a refusal asks the user to mend.
enum class Credential {
    // A token of the user's (GitHub, GitLab).
    token,
    // An account's email address with an API token (Jira).
    emailAndToken,
    // The Microsoft sign-in of the settings page.
    microsoftSignIn,
    // A secret link (the published calendar).
    calendarLink,
};

// A service as its failures name it, with the settings that mend them.
struct Service {
    // As a sentence names it: "GitHub", "the published calendar".
    std::string_view name;
    Credential credential;
    std::string_view tokenKey = {};
    // The setting naming the account, where the service's answers depend on it.
    std::string_view accountKey = {};
    // The setting holding the service's address, for the services that live at the user's own address.
    std::string_view addressKey = {};
    // What an address in `addressKey` looks like.
    std::string_view addressExample = {};
    // What the token must be allowed, as the settings page says it.
    std::string_view tokenAccess = {};
};

namespace service {

inline constexpr Service github{.name = "GitHub",
                                .credential = Credential::token,
                                .tokenKey = "github.token",
                                .accountKey = "github.username",
                                .tokenAccess = "the repo scope (or, for a fine-grained token, read access)"};
inline constexpr Service gitlab{.name = "GitLab",
                                .credential = Credential::token,
                                .tokenKey = "gitlab.token",
                                .addressKey = "gitlab.url",
                                .addressExample = "https://gitlab.example.com",
                                .tokenAccess = "the read_api scope"};
inline constexpr Service jira{.name = "Jira",
                              .credential = Credential::emailAndToken,
                              .tokenKey = "jira.token",
                              .accountKey = "jira.email",
                              .addressKey = "jira.url",
                              .addressExample = "https://your-site.atlassian.net"};
// Jira Data Center or Server: a personal access token alone, at the company's own address.
inline constexpr Service jiraDataCenter{.name = "Jira",
                                        .credential = Credential::token,
                                        .tokenKey = "jira.token",
                                        .addressKey = "jira.url",
                                        .addressExample = "https://jira.example.com",
                                        .tokenAccess =
                                            "access to the projects (a personal access token of an "
                                            "account that may browse them)"};
inline constexpr Service microsoftGraph{
    .name = "Microsoft Graph", .credential = Credential::microsoftSignIn, .accountKey = "teams.client_id"};
inline constexpr Service microsoftSignIn{
    .name = "Microsoft", .credential = Credential::microsoftSignIn, .accountKey = "teams.client_id"};
inline constexpr Service publishedCalendar{
    .name = "the published calendar", .credential = Credential::calendarLink, .addressKey = "teams.ics_url"};

}  // namespace service

// The service a source's failure came from: the source's own (for "jira", Data Center when the failing
// request was one of its REST v2 API); for "teams", Microsoft Graph or Microsoft's sign-in when the
// failing host is one of theirs, else the published calendar; for a further account ("github@oss"),
// its source's service naming that account's keys. None for a name that is no source.
const Service* serviceOfSource(std::string_view source, const std::exception& failure);

// A service's failure told in the user's words: `sentence()` says what refused what and what to do,
// `details()` carries the service's own words ("Service's answer: HTTP 401 from api.github.com: ...")
// or the transport's ("Details: The request to ... failed: ..."), empty when the sentence says it
// all; the message is both, the sentence first. It stays a network failure, so that the window still
// offers to try again.
class ServiceFailure : public net::NetworkError {
  public:
    ServiceFailure(const std::string& sentence, const std::string& details, net::NetworkFailure failure = {});

    const std::string& sentence() const { return *sentence_; }
    const std::string& details() const { return *details_; }

  private:
    std::shared_ptr<const std::string> sentence_;
    std::shared_ptr<const std::string> details_;
};

// The failure in the user's words, for the answers and transport failures every service gives:
// a refused credential (401), refused access (403, GitHub's single sign-on among them), an address
// with nothing of the service behind it (404), something gone (410), too many requests (a plain 429:
// GitHub's rate limit has an error of its own), a failure on the service's side (5xx), a web page
// where JSON was expected (a sign-in page in the way), a name that does not resolve, a refused, lost
// or timed-out connection, a failed TLS handshake, and a proxy's own refusal. None for anything else,
// whose own message stands (a rate limit, a stop, a database failure, another status...).
std::optional<ServiceFailure> serviceFailure(const Service& service, const std::exception& failure);

// The text shown for a source's failure: its ServiceFailure's message, else the failure's own message.
std::string sourceFailureMessage(std::string_view source, const std::exception& failure);

// Inside a catch block: throws the failure being handled as the source's ServiceFailure when it is
// one, else throws it again unchanged.
[[noreturn]] void rethrowSourceFailure(std::string_view source);

}  // namespace mirelda::collect
