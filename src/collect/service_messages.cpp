/*
 * Turns an exception from a request into one sentence that tells the user what happened and what
 * to do about it. serviceOfSource() finds the service behind a source's name, serviceFailure()
 * picks the sentence by the exception's type, and the sentence builders fill in the setting keys,
 * hosts and proxies concerned. sourceFailureMessage() gives the result as text,
 * rethrowSourceFailure() throws it as a ServiceFailure. Whatever has no sentence gives none at
 * each stage, and the two outer functions then fall back to the original failure.
 */
#include "collect/service_messages.h"

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "base/json_access.h"
#include "base/json_text.h"
#include "base/text.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "store/setting_catalogue.h"

namespace mirelda::collect {
namespace {

using Kind = net::NetworkFailure::Kind;

// Longer words of a service are left to the details: the sentence must stay one that is read.
constexpr std::size_t reasonLimit = 120;
constexpr std::size_t titleLimit = 80;
// A wait the service asks for from this long on is said in minutes.
constexpr long minutesFrom = 120;

// For a service name that opens a sentence; it changes a first letter from a to z and leaves any
// other start, a multi-byte character included, untouched.
std::string capitalised(std::string_view text) {
    std::string sentence(text);
    if (!sentence.empty() && sentence.front() >= 'a' && sentence.front() <= 'z') {
        sentence.front() = static_cast<char>(sentence.front() - 'a' + 'A');
    }
    return sentence;
}

// Each run of white space becomes one space, so "Bad\n\n  request" gives "Bad request". The text
// is trimmed first, so that no space is left at the end.
std::string oneLine(std::string_view text) {
    std::string line;
    for (char c : base::trimView(text)) {
        bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
        if (!space) {
            line += c;
        } else if (!line.empty() && line.back() != ' ') {
            line += ' ';
        }
    }
    return line;
}

// The limit applies after the white space is folded, so line breaks and indentation do not use it
// up.
std::string cut(std::string_view text, std::size_t limit) {
    return base::cutText(oneLine(text), limit, "\u2026");
}

bool isWebPage(const net::HttpResponse& response) {
    auto type = base::toLowerAscii(response.header("Content-Type"));
    if (type.find("text/html") != std::string::npos || type.find("xhtml") != std::string::npos) {
        return true;
    }
    // For an answer whose Content-Type does not tell: 15 characters are enough for the longer of
    // the two starts, "<!doctype html" with 14.
    auto start = base::toLowerAscii(base::trimView(response.body).substr(0, 15));
    return start.starts_with("<!doctype html") || start.starts_with("<html");
}

// The text of a page's <title>, with the few entities a title holds decoded.
std::string pageTitle(std::string_view body) {
    // The tags are searched in a lower-case copy and the title is cut from the original: lowering
    // ASCII letters keeps the length, so the positions fit both.
    auto lower = base::toLowerAscii(body);
    auto open = lower.find("<title");
    if (open == std::string::npos) {
        return {};
    }
    // Goes to the end of the tag and not just past its name, as <title> may carry attributes.
    auto start = lower.find('>', open);
    auto end = lower.find("</title", start);
    if (start == std::string::npos || end == std::string::npos) {
        return {};
    }
    std::string title(body.substr(start + 1, end - start - 1));
    for (auto [entity, character] : {std::pair{"&amp;", "&"}, std::pair{"&lt;", "<"}, std::pair{"&gt;", ">"},
                                     std::pair{"&quot;", "\""}, std::pair{"&#39;", "'"}}) {
        // The search goes on behind the character just written, so that an "&" put in here starts
        // no further match in this pass: "&amp;amp;" becomes "&amp;".
        for (auto at = title.find(entity); at != std::string::npos; at = title.find(entity, at + 1)) {
            title.replace(at, std::string_view(entity).size(), character);
        }
    }
    return cut(title, titleLimit);
}

// What the service said of its refusal, short: the message of its JSON error (GitHub's and GitLab's
// "message", Jira's "errorMessages", Microsoft's "error_description" or "error.message"), or a short
// plain-text body; none for a page or a long text.
std::optional<std::string> reasonIn(const std::string& body) {
    nlohmann::json answer;
    try {
        answer = base::parseJson(body);
    } catch (const base::JsonTooDeep&) {
        // An answer nested too deeply to be parsed is treated as one that gives no reason, so that
        // explaining a failure does not raise another.
        return std::nullopt;
    }
    std::optional<std::string> said;
    if (answer.is_object()) {
        // The most telling member is asked first and the next ones only while nothing but blanks
        // was found: for {"error": "invalid_grant", "error_description": "The code has expired"}
        // the description is told, not the code.
        said = base::textAt(answer, {"error_description"});
        for (auto path : {std::initializer_list<std::string_view>{"error", "message"},
                          std::initializer_list<std::string_view>{"message"},
                          std::initializer_list<std::string_view>{"error"}}) {
            if (!said || base::isBlank(*said)) {
                said = base::textAt(answer, path);
            }
        }
        // Jira may list several messages; the first alone is told, as the sentence has room for
        // one.
        if ((!said || base::isBlank(*said)) && !base::arrayAt(answer, {"errorMessages"}).empty()) {
            const auto& first = base::arrayAt(answer, {"errorMessages"}).front();
            if (first.is_string()) {
                said = first.get<std::string>();
            }
        }
    } else if (answer.is_discarded() && !base::isBlank(body) && body.find('<') == std::string::npos &&
               base::codePointCount(oneLine(body)) <= reasonLimit) {
        // Plain text counts when it is not JSON, holds no "<" that could open markup, and fits the
        // limit whole. Longer text is dropped here and not cut, unlike a JSON message.
        said = body;
    }
    if (!said || base::isBlank(*said)) {
        return std::nullopt;
    }
    std::string reason = cut(*said, reasonLimit);
    // It is set in parentheses within the sentence.
    if (reason.ends_with('.')) {
        // One full stop goes, so "Bad credentials." is shown as "(Bad credentials)".
        reason.pop_back();
    }
    return reason;
}

// Tells an answer of the service's own API from that of some other server at the same address;
// used for the 404 below.
bool isJsonObject(const std::string& body) {
    try {
        return base::parseJson(body).is_object();
    } catch (const base::JsonTooDeep&) {
        return false;
    }
}

std::string inParentheses(const std::optional<std::string>& reason) {
    return reason ? " (" + *reason + ")" : "";
}

// True when the answer adds nothing to the status itself, including when it gave no reason at all.
// "404 Project Not Found" is not in the list, since it names what is missing.
bool saysOnlyNotFound(const std::optional<std::string>& reason) {
    if (!reason) {
        return true;
    }
    for (auto plain : {"Not Found", "404 Not Found", "404: Not Found", "404"}) {
        if (base::equalsNoCase(*reason, plain)) {
            return true;
        }
    }
    return false;
}

// The wait a 429 asks for, from its Retry-After in seconds ("30 s", "3 minutes"); "a few minutes"
// when it names none or a date.
std::string waitAdvice(const net::HttpResponse& response) {
    auto value = base::trim(response.header("Retry-After"));
    // Anything but digits, such as a date, is not worked out. The limit of nine digits keeps
    // std::stol within range even where `long` has 32 bits.
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || value.size() > 9) {
        return "a few minutes";
    }
    long seconds = std::stol(value);
    if (seconds < minutesFrom) {
        // A wait of 0 is told as "1 s", so that the advice never says to wait no time.
        return std::to_string(std::max(seconds, 1L)) + " s";
    }
    // Rounds up, so that nobody is sent back too early: 120 seconds give 2 minutes, 121 give 3.
    return std::to_string((seconds + 59) / 60) + " minutes";
}

// Where GitHub sends the user to authorise a token for an organisation with single sign-on, from its
// "X-GitHub-SSO: required; url=https://github.com/orgs/{org}/sso?authorization_request=..." header,
// without the query, which is one request's own; none when the header does not require it.
std::optional<std::string> singleSignOnAddress(const net::HttpResponse& response) {
    // Three outcomes matter to the caller: none when single sign-on is not the cause, an empty
    // text when it is but no address was given, and otherwise the address.
    auto header = response.header("X-GitHub-SSO");
    if (!base::startsWithNoCase(base::trimView(header), "required")) {
        return std::nullopt;
    }
    // Found in a lower-case copy but cut from the header as sent, since the path of an address may
    // depend on upper and lower case.
    auto at = base::toLowerAscii(header).find("url=");
    if (at == std::string::npos) {
        return std::string();
    }
    auto address = base::trim(std::string_view(header).substr(at + 4));
    return address.substr(0, address.find_first_of("?#; "));
}

std::string proxyName(const net::ProxyInUse& proxy) {
    return "The proxy " + proxy.address + " (set in " + proxy.variable + ")";
}

// A service without an address key has no address the user could correct, so the network alone is
// named.
std::string networkAdvice(const Service& service) {
    return service.addressKey.empty()
               ? std::string("check your network connection")
               : "check your network connection and " + std::string(service.addressKey);
}

// Brings its own comma, so it can be added to a sentence whether or not the service has an
// example.
std::string examplePart(const Service& service) {
    return service.addressExample.empty() ? std::string()
                                          : ", such as " + std::string(service.addressExample);
}

// Ends with its own full stop; the sentences that use it add nothing after it.
std::string linkAdvice(const Service& service) {
    return "publish the calendar again in Outlook and save its new link in " +
           std::string(service.addressKey) + ".";
}

// A refusal by the proxy between the program and the service: its 407 asks for credentials, its 403
// keeps the service out of reach.
std::string proxyRefusalSentence(const Service& service, const net::ProxyInUse& proxy, int status,
                                 const std::string& host) {
    // Reached in two ways: from refusalSentence() when the proxy answered in the service's place,
    // and from transportSentence() when it refused to open the connection. The status is the
    // proxy's in both.
    const std::string code = " (HTTP " + std::to_string(status) + ")";
    if (status == 407) {
        return proxyName(proxy) + " asks for a user name and password" + code + ": write them into " +
               proxy.variable + ", as http://USER:PASSWORD@" + proxy.address + ", then try again.";
    }
    if (status == 403) {
        return proxyName(proxy) + " refused the connection to " + std::string(service.name) + " at " + host +
               code + ": ask whoever runs the proxy to let " + host + " through, or add " + host +
               " to no_proxy if " + std::string(service.name) + " can be reached without it.";
    }
    // Any other status leaves open whether the proxy or the network beyond it is at fault, so both
    // are named.
    return proxyName(proxy) + " could not open a connection to " + std::string(service.name) + " at " + host +
           code + ": " + networkAdvice(service) + ", or ask whoever runs the proxy.";
}

// With an address key the page may come from a server in front of the service or from a wrong
// address, so the setting is named first; without one, the network's own sign-in page is what is
// left.
std::string webPageSentence(const Service& service, const std::string& host) {
    const std::string name(service.name);
    std::string start = "The host " + host + " answered with a web page instead of " + name +
                        "'s data, most likely a sign-in page";
    if (service.addressKey.empty()) {
        return start + " of your network: sign in to it in a browser, then try again.";
    }
    return start + " in front of it: set " + std::string(service.addressKey) + " to the address of your " +
           name + " itself" + examplePart(service) +
           ", or sign in to your network in a browser, then try again.";
}

// The page's title is often the quickest way to recognise which sign-in page answered; a page
// without one is told by its status alone.
std::string webPageDetails(const net::HttpResponse& response) {
    auto title = pageTitle(response.body);
    return "Service's answer: HTTP " + std::to_string(response.status) + ", a web page" +
           (title.empty() ? std::string() : " titled \"" + title + "\"") + ".";
}

// Chooses the sentence by who answered, then by status, then by the kind of credential, as the
// same status calls for different advice for a token, a sign-in or a published link. None means
// that the failure keeps its own message.
std::optional<std::string> refusalSentence(const Service& service, const net::HttpError& error) {
    const auto& response = error.response();
    const std::string name(service.name);
    const std::string host = net::hostOf(response.url);
    const std::string tokenKey(service.tokenKey);
    const std::string accountKey(service.accountKey);
    const std::string addressKey(service.addressKey);
    const std::string status = " (HTTP " + std::to_string(response.status) + ")";
    const bool link = service.credential == Credential::calendarLink;
    // A web page is never searched for a reason: its text would be markup and not the service's
    // words.
    const auto reason = isWebPage(response) ? std::nullopt : reasonIn(error.shownBody());
    const std::string said = inParentheses(reason);

    // Comes before the status is looked at, since a 403 from the proxy says nothing about the
    // token. Reading `*response.proxy` relies on a proxy being set whenever answeredByProxy() is
    // true.
    if (response.answeredByProxy()) {
        return proxyRefusalSentence(service, *response.proxy, response.status, host);
    }
    switch (response.status) {
        case 401:
        case 403: {
            // A published link carries its own permission, so 401 and 403 mean the same for it and
            // there is no token to advise on.
            if (link) {
                return capitalised(name) + " refused the link" + status + ": " + linkAdvice(service);
            }
            if (response.status == 403) {
                // Checked before the general advice for a 403: such a token may have every
                // permission it needs and still be refused until it is authorised for the
                // organisation.
                if (auto address = singleSignOnAddress(response)) {
                    return name +
                           " refused the token for an organisation that uses single sign-on: authorise the " +
                           "token for it " +
                           (address->empty() ? std::string("in the token's settings (Configure SSO)")
                                             : "at " + *address) +
                           ", then try again.";
                }
            }
            // From here on the two statuses differ: 401 means the credential was not accepted, 403
            // that it was but does not reach far enough.
            const bool refused = response.status == 401;
            switch (service.credential) {
                case Credential::token:
                    return refused ? name + " refused the token" + said +
                                         ": create a new one and save it in " + tokenKey + "."
                                   : name + " refused access with this token" + said + ": give it " +
                                         std::string(service.tokenAccess) +
                                         ", or create a token that has it and save it in " + tokenKey + ".";
                case Credential::emailAndToken:
                    return refused
                               ? name + " refused the email address and API token" + said + ": check " +
                                     accountKey + ", or create a new API token and save it in " + tokenKey +
                                     "."
                               : name + " refused access to the account of " + accountKey + said +
                                     ": check that this account may browse the projects, or create a new " +
                                     "API token and save it in " + tokenKey + ".";
                case Credential::microsoftSignIn:
                    return refused
                               ? name + " refused the sign-in" + said +
                                     ": sign in again from the settings page (or with mirelda sign-in)."
                               : name + " refused to read the calendar" + said + ": give the Azure app of " +
                                     accountKey +
                                     " the Calendars.Read permission, then sign in again from the settings "
                                     "page.";
                // Answered above by the `link` branch; named here so that the switch covers this
                // credential too, with the return below as its way out.
                case Credential::calendarLink:
                    break;
            }
            return std::nullopt;
        }
        case 404:
            if (link) {
                return "The published calendar link leads nowhere" + status + ": " + linkAdvice(service);
            }
            // Only the service's own JSON names a missing thing; any other answer is from no such service.
            if (!addressKey.empty() && (!isJsonObject(error.shownBody()) || saysOnlyNotFound(reason))) {
                return "The host " + host + " has no " + name + " at that address" + status + ": set " +
                       addressKey + " to the address of your " + name + examplePart(service) + ".";
            }
            // The service itself said what is missing, so its address is right. A GitLab answer of
            // "404 Project Not Found" ends up here, while a bare "404 Not Found" was taken above
            // as a wrong address.
            if (!addressKey.empty()) {
                return name + " found nothing at the address asked" + said + ": check " + addressKey +
                       ", and that your account may see it.";
            }
            // Without an address key there is no address to correct, so the advice goes to the
            // account for a token and to a new sign-in otherwise.
            if (service.credential == Credential::token) {
                return name + " found nothing at the address asked" + said + ": check " + accountKey + ".";
            }
            return name + " found nothing at the address asked" + said +
                   ": sign in again from the settings page (or with mirelda sign-in).";
        case 410:
            if (link) {
                return "The published calendar link was withdrawn" + status + ": " + linkAdvice(service);
            }
            return name + " no longer offers what Mirelda asked for" + said +
                   ": update Mirelda to a newer version.";
        case 429:
            return capitalised(name) + " refuses more requests for now" + status + ": wait " +
                   waitAdvice(response) + ", then try again.";
        default:
            break;
    }
    // Stands after the switch because it covers a range: whatever the credential, a 5xx is for the
    // service to mend and not for the user's settings.
    if (response.status >= 500 && response.status <= 599) {
        return capitalised(name) + " failed on its side" + status + ": try again later.";
    }
    // A redirect that arrives here with a web page is taken for a sign-in page in the way.
    // Published links are left out, as they are in serviceFailure().
    if (response.status >= 300 && response.status <= 399 && isWebPage(response) && !link) {
        return webPageSentence(service, host);
    }
    return std::nullopt;
}

// For requests that got no answer from the service. Failures of the way to the proxy are told
// first, as the service's settings cannot mend them; the others are told by their kind.
std::optional<std::string> transportSentence(const Service& service, const net::NetworkError& error) {
    const auto& failure = error.failure();
    const auto* timeout = dynamic_cast<const net::HttpTimeoutError*>(&error);
    // A time-out raised with its message only still is one.
    const Kind kind = timeout ? Kind::timedOut : failure.kind;
    const std::string name = capitalised(service.name);
    const std::string& host = failure.host;
    const std::string addressKey(service.addressKey);
    // With a proxy in use, a host not found or a refused connection concerns the proxy and not the
    // service, so the variable that sets the proxy is named in place of the address key.
    if (failure.proxy) {
        const auto& proxy = *failure.proxy;
        switch (kind) {
            case Kind::proxyRefused:
                return proxyRefusalSentence(service, proxy, failure.proxyStatus, host);
            case Kind::hostNotFound:
                return proxyName(proxy) + " cannot be found: correct " + proxy.variable + ", or remove it.";
            case Kind::connectionRefused:
                return proxyName(proxy) + " refused the connection: check " + proxy.variable +
                       ", and that the proxy runs.";
            case Kind::unreachable:
                return proxyName(proxy) + " cannot be reached: check your network connection and " +
                       proxy.variable + ".";
            // Time-outs and TLS failures are told the same with or without a proxy, so they go on
            // to the switch below.
            default:
                break;
        }
    }
    switch (kind) {
        case Kind::hostNotFound:
            return addressKey.empty()
                       ? name + "'s host " + host + " cannot be found: check your network connection."
                       : "The host " + host + " in " + addressKey + " cannot be found: check " + addressKey +
                             " and your network connection.";
        case Kind::connectionRefused:
            return addressKey.empty()
                       ? "The host " + host + " refused the connection to " + std::string(service.name) +
                             ": check your network connection and firewall, then try again."
                       : "The host " + host + " refused the connection: check the address and port in " +
                             addressKey + ", and that " + std::string(service.name) + " runs there.";
        case Kind::unreachable:
            return "The host " + host + " cannot be reached: " + networkAdvice(service) + ", then try again.";
        case Kind::timedOut: {
            std::string waited = " in time";
            // A time-out that does not know its limit is told as "in time", as a figure of 0 s
            // would mislead.
            if (timeout && timeout->timeoutMs() > 0) {
                auto seconds = [](long ms) {
                    return std::to_string(std::lround(static_cast<double>(ms) / 1000.0));
                };
                // The total is multiplied in milliseconds and rounded afterwards: three tries of
                // 10000 ms give "within 30 s (3 tries of 10 s)". Rounding each try first would add
                // up the errors.
                waited = " within " + seconds(timeout->timeoutMs() * timeout->tries()) + " s";
                if (timeout->tries() > 1) {
                    waited += " (" + std::to_string(timeout->tries()) + " tries of " +
                              seconds(timeout->timeoutMs()) + " s)";
                }
            }
            // The host is left out when it is empty, as it can be for a time-out raised with its
            // message only.
            return name + (host.empty() ? "" : " at " + host) + " gave no answer" + waited + ": " +
                   networkAdvice(service) + ", then try again.";
        }
        case Kind::tls: {
            std::string start = "The secure connection to " + std::string(service.name) + " at " + host +
                                " failed" + (failure.detail.empty() ? "" : " (" + failure.detail + ")");
            // Without an address key the user cannot have set a wrong address, so something on the
            // network is the likelier cause; with one, the address and a company's own certificate
            // are.
            if (addressKey.empty()) {
                return start +
                       ": a proxy or firewall on your network may be intercepting it; add its certificate "
                       "authority to the system's certificates, or use another network.";
            }
            return start + ": check " + addressKey +
                   "; if that server's certificate comes from your company, " +
                   "add the company's certificate authority to the system's certificates.";
        }
        // Kinds without a sentence, among them a proxy's refusal that names no proxy, leave the
        // failure its own message.
        default:
            return std::nullopt;
    }
}

}  // namespace

// what() gives the sentence followed by the details, so code that knows just std::exception still
// shows both. The parts are also kept apart behind shared pointers, which can be copied without
// throwing when the exception is copied.
ServiceFailure::ServiceFailure(const std::string& sentence, const std::string& details,
                               net::NetworkFailure failure)
    : net::NetworkError(details.empty() ? sentence : sentence + " " + details, std::move(failure)),
      sentence_(std::make_shared<const std::string>(sentence)),
      details_(std::make_shared<const std::string>(details)) {}

namespace {

// The service as a further account's failures name it: with that account's keys ("github@oss.token").
const Service* accountService(const Service& service, std::string_view label) {
    // Keeps the keys built for an account next to the service that is given them, so that both
    // live equally long.
    struct Named {
        std::string tokenKey;
        std::string accountKey;
        std::string addressKey;
        Service service;
    };
    static std::mutex mutex;
    // Entries are added and never removed, and each service sits in its own allocation, so the
    // pointer returned stays valid after the lock is released and for later callers.
    static std::map<std::string, std::unique_ptr<Named>, std::less<>> named;
    auto keyOf = [&](std::string_view key) {
        // An empty key stays empty, which the sentences rely on to tell a service without an
        // address setting; a key the catalogue does not know is used unchanged.
        const store::SettingField* field = key.empty() ? nullptr : store::settingField(key);
        return field ? store::accountKey(*field, label) : std::string(key);
    };
    // Jira and Jira Data Center share their name, not their credential.
    const std::string name = std::string(service.name) + "/" +
                             std::to_string(static_cast<int>(service.credential)) + "@" + std::string(label);
    std::lock_guard lock(mutex);
    auto& entry = named[name];
    // Built on the first failure of this account and reused afterwards, so repeated failures do
    // not make the map grow.
    if (!entry) {
        entry = std::make_unique<Named>(
            Named{keyOf(service.tokenKey), keyOf(service.accountKey), keyOf(service.addressKey), service});
        // The copied service still has the plain keys, so they are replaced by the account's,
        // taken from the strings that stay in the entry.
        entry->service.tokenKey = entry->tokenKey;
        entry->service.accountKey = entry->accountKey;
        entry->service.addressKey = entry->addressKey;
    }
    return &entry->service;
}

}  // namespace

const Service* serviceOfSource(std::string_view source, const std::exception& failure) {
    // A further account is resolved in two steps: "gitlab@client" first finds the service of
    // "gitlab", then gets the keys of the account "client". A source unknown without its label
    // stays unknown.
    if (auto at = source.find('@'); at != std::string_view::npos) {
        const Service* service = serviceOfSource(source.substr(0, at), failure);
        return service ? accountService(*service, source.substr(at + 1)) : nullptr;
    }
    if (source == "github") {
        return &service::github;
    }
    if (source == "gitlab") {
        return &service::gitlab;
    }
    if (source == "jira") {
        // Only Data Center is asked through REST v2 (Cloud is asked through v3).
        const auto* refused = dynamic_cast<const net::HttpError*>(&failure);
        if (refused && refused->response().url.find("/rest/api/2/") != std::string::npos) {
            return &service::jiraDataCenter;
        }
        // Also the answer when the failure carries no response, and so no URL to tell the two
        // kinds apart.
        return &service::jira;
    }
    if (source != "teams") {
        return nullptr;
    }
    // Three services stand behind this one source, and the host that failed tells which was asked.
    // The types that carry a response are tried first, as its URL names the host; a plain network
    // failure has the host alone.
    std::string host;
    if (const auto* refused = dynamic_cast<const net::HttpError*>(&failure)) {
        host = net::hostOf(refused->response().url);
    } else if (const auto* unread = dynamic_cast<const net::NotJsonAnswer*>(&failure)) {
        host = net::hostOf(unread->response().url);
    } else if (const auto* unreached = dynamic_cast<const net::NetworkError*>(&failure)) {
        host = unreached->failure().host;
    }
    // The check for an empty host keeps a failure without one from matching an endpoint by
    // accident.
    if (!host.empty() && host == net::hostOf(net::endpointUrl(net::graphEndpoint))) {
        return &service::microsoftGraph;
    }
    if (!host.empty() && host == net::hostOf(net::endpointUrl(net::microsoftLoginEndpoint))) {
        return &service::microsoftSignIn;
    }
    // A published link may be on any host, so it is what remains when neither fixed endpoint
    // matches or the host is not known.
    return &service::publishedCalendar;
}

std::optional<ServiceFailure> serviceFailure(const Service& service, const std::exception& failure) {
    // A ServiceFailure is a NetworkError itself and would otherwise be explained a second time on
    // its way up through nested callers.
    if (dynamic_cast<const ServiceFailure*>(&failure)) {
        return std::nullopt;
    }
    if (const auto* refused = dynamic_cast<const net::HttpError*>(&failure)) {
        auto sentence = refusalSentence(service, *refused);
        if (!sentence) {
            return std::nullopt;
        }
        const auto& response = refused->response();
        // A page sent with a status below 400 is described by its title; from 400 on, the error's
        // own message serves as the details.
        const bool page = isWebPage(response) && response.status < 400;
        return ServiceFailure(
            *sentence, page ? webPageDetails(response) : "Service's answer: " + std::string(refused->what()),
            net::NetworkFailure{.kind = Kind::other,
                                .host = net::hostOf(response.url),
                                .proxy = response.proxy,
                                .proxyStatus = 0,
                                .detail = {}});
    }
    if (const auto* unread = dynamic_cast<const net::NotJsonAnswer*>(&failure)) {
        const auto& response = unread->response();
        // NotJsonAnswer also covers answers that are broken but no web page; these keep their own
        // message. A calendar link is not expected to give JSON, so the advice about sign-in pages
        // would not fit it.
        if (!isWebPage(response) || service.credential == Credential::calendarLink) {
            return std::nullopt;
        }
        return ServiceFailure(webPageSentence(service, net::hostOf(response.url)), webPageDetails(response),
                              unread->failure());
    }
    if (const auto* unreached = dynamic_cast<const net::NetworkError*>(&failure)) {
        auto sentence = transportSentence(service, *unreached);
        if (!sentence) {
            return std::nullopt;
        }
        // The sentence of a time-out, and of a TLS failure that libcurl explained, says all the message does.
        const bool saidAll = dynamic_cast<const net::HttpTimeoutError*>(unreached) != nullptr ||
                             (unreached->failure().kind == Kind::tls && !unreached->failure().detail.empty());
        // With empty details, what() is the sentence alone; otherwise the original message follows
        // it for whoever looks into the failure.
        return ServiceFailure(*sentence,
                              saidAll ? std::string() : "Details: " + std::string(unreached->what()),
                              unreached->failure());
    }
    return std::nullopt;
}

// Both lookups may give none, for an unknown source or a failure without a sentence; the general
// error message is then used, so there is a text in either case.
std::string sourceFailureMessage(std::string_view source, const std::exception& failure) {
    if (const Service* service = serviceOfSource(source, failure)) {
        if (auto told = serviceFailure(*service, failure)) {
            return told->what();
        }
    }
    return base::errorMessage(failure);
}

// To be called from within a catch block: the bare `throw` picks up the exception being handled,
// and with none the program would terminate. Exceptions not derived from std::exception pass
// through unchanged.
void rethrowSourceFailure(std::string_view source) {
    try {
        throw;
    } catch (const std::exception& failure) {
        if (const Service* service = serviceOfSource(source, failure)) {
            if (auto told = serviceFailure(*service, failure)) {
                throw *told;
            }
        }
        // Rethrows the original object and not a copy, so its full type reaches the callers that
        // catch it by type.
        throw;
    }
}

}  // namespace mirelda::collect
