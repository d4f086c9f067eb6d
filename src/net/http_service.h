#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/identity.h"

namespace mirelda::net {

// Header name and value pairs in the order they are sent or were received. Names keep the case they
// were given; lookups ignore it.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The value of the first header of that name (any case), or none.
std::optional<std::string> findHeader(const HeaderList& headers, std::string_view name);
// Replaces the value of the first header of that name (any case) and drops the others of that name,
// or appends the header when there is none.
void setHeader(HeaderList& headers, std::string_view name, std::string value);

// The origin of the window's own pages. A request that names no origin is sent as if the window sent it.
inline constexpr std::string_view windowOrigin = "app://mirelda";
// Sent on every request that carries no User-Agent of its own.
inline constexpr std::string_view defaultUserAgent = MIRELDA_PRODUCT_NAME "/" MIRELDA_VERSION;

// The most a single answer may hold in memory; a longer body fails the request.
inline constexpr std::size_t defaultMaxBodyBytes = std::size_t{64} * 1024 * 1024;
// Redirects followed for one request before giving up (a redirect loop ends here).
inline constexpr int defaultMaxRedirects = 20;

struct ServiceRequest {
    std::string method = "GET";
    std::string url{};
    HeaderList headers{};
    std::optional<std::string> body{};
};

// The proxy that libcurl takes from the environment for an address.
struct ProxyInUse {
    // The variable that named it: "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy" or "ALL_PROXY".
    std::string variable{};
    // Its host and port ("proxy.example.com:3128"), never the user or password the variable may hold.
    std::string address{};

    bool operator==(const ProxyInUse&) const = default;
};

// The proxy a request to that address goes through, by libcurl's rules: `{scheme}_proxy` (only the
// lower-case `http_proxy` for http, lower then upper case for the others), else `all_proxy`, else
// `ALL_PROXY`; none when that variable is empty or when `no_proxy` (else `NO_PROXY`) is "*" or lists
// the host, one of its parent domains or its address.
std::optional<ProxyInUse> proxyFromEnvironment(std::string_view url);

struct ServiceResponse {
    int status = 0;
    std::string statusText{};
    // The address that answered, after redirects.
    std::string url{};
    HeaderList headers{};
    std::string body{};
    // The proxy the last request of the chain went through, found for answers outside 200-299 only
    // (none for a success).
    std::optional<ProxyInUse> proxy{};
};

struct HttpServiceOptions {
    // Where the cookies are kept between runs; none keeps them in memory only.
    std::optional<std::filesystem::path> cookieJar{};
    std::size_t maxBodyBytes = defaultMaxBodyBytes;
    int maxRedirects = defaultMaxRedirects;
};

// What kept a request from its answer, as far as the transport can tell, so that a message can say
// what to do about it.
struct NetworkFailure {
    enum class Kind {
        // Anything else: a broken answer, a redirect loop, an answer over the size limit...
        other,
        // The host's name (or the proxy's, when `proxy` is set) does not resolve.
        hostNotFound,
        // Nothing listens at the host's port (or the proxy's).
        connectionRefused,
        // No route to the host, or the network is down.
        unreachable,
        // The connection or the answer took longer than allowed.
        timedOut,
        // The TLS handshake failed: an unknown or expired certificate, another host's name on it...
        tls,
        // The proxy refused to open the tunnel to the host; `proxyStatus` holds its answer's status.
        proxyRefused,
    };
    Kind kind = Kind::other;
    // The host asked for, with its port when the address names one that is not the scheme's default.
    std::string host{};
    // The proxy the request went through, if any.
    std::optional<ProxyInUse> proxy{};
    int proxyStatus = 0;
    // libcurl's words for it, such as "SSL certificate problem: self-signed certificate".
    std::string detail{};
};

// Raised when a request cannot be made or its answer cannot be read: no connection, a refused
// address, a redirect loop, an answer over the size limit. The message names the host, never the URL;
// `failure()` tells the kind (`other` when the raiser did not say).
class NetworkError : public std::runtime_error {
  public:
    explicit NetworkError(const std::string& message, NetworkFailure failure = {});
    explicit NetworkError(const char* message) : NetworkError(std::string(message)) {}

    const NetworkFailure& failure() const { return *failure_; }

  private:
    // Shared, so that copying the error never throws.
    std::shared_ptr<const NetworkFailure> failure_;
};

// Raised when the caller's stop signal ends a request before its answer is complete.
class RequestCancelled : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Outgoing HTTP for the whole program, on libcurl. What it does with each request, in order:
//  1. refuses any address whose scheme is not http or https;
//  2. sends the given headers unchanged (an empty value is sent as an empty value);
//  3. gives a POST or PUT without a body "Content-Length: 0";
//  4. adds `defaultUserAgent` when the request has no User-Agent;
//  5. adds `Origin: windowOrigin` when the request has no Origin;
//  6. then drops an Origin whose value is empty: such a request leaves without any Origin;
//  7. follows the redirects 301, 302, 303, 307 and 308 (at most `maxRedirects`) and reports the final
//     address: 303, and 301 or 302 after a POST, go on as a GET without the body; 307 and 308 repeat the
//     request. A credential never leaves its origin (scheme, host and port): once a redirect leads to
//     another origin, the rest of the way carries only `headersForAnyOrigin`, no cookie, and never a
//     body; a redirect from https to plain http is refused (see `redirectRule`);
//  8. keeps cookies in one jar shared by every request of this service, saved in `cookieJar` (mode 0600).
// TLS peers are verified against the system's certificates. Answers with the statuses 101, 103, 204,
// 205 and 304 have no body. Connections, DNS answers and TLS sessions are kept for later requests,
// so a run of requests to one host travels over one connection.
//
// Any thread may call `send`; several requests run side by side. Raising `stop` abandons the
// request at once, whether it is connecting, waiting or reading the body, and raises RequestCancelled.
// A network failure (name resolution, connection, TLS, a broken answer) raises NetworkError with a
// message naming the host and a NetworkFailure saying its kind; a proxy that refuses to open the tunnel
// to an https host is named as the one that refused. A non-success status is no failure here.
class HttpService {
  public:
    explicit HttpService(HttpServiceOptions options = {});
    HttpService(const HttpService&) = delete;
    HttpService& operator=(const HttpService&) = delete;
    // Saves the cookie jar.
    ~HttpService();

    ServiceResponse send(ServiceRequest request, std::stop_token stop = {});

    // Writes the cookie jar now. Requests whose answers set cookies do this themselves.
    void saveCookies();

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// Where the program's service keeps its cookies; set before the first request (none: in memory only).
void setDefaultCookieJar(std::optional<std::filesystem::path> jar);

// The only request headers that follow a redirect to another origin: they tell what is asked for, never
// who asks. Every other header (Authorization, PRIVATE-TOKEN, Cookie, an API key under any name) stays
// with the origin it was given for.
inline constexpr std::array<std::string_view, 4> headersForAnyOrigin = {"Accept", "Accept-Language",
                                                                        "User-Agent", "Origin"};

// What a redirect from the address `from` to the address `to` may carry along.
enum class RedirectRule {
    // Same scheme, host and port (a default port written out or not): the request goes on unchanged.
    sameOrigin,
    // Another scheme, host or port, or an address that does not parse: no credential goes along.
    otherOrigin,
    // From https to plain http: never followed, whatever the host.
    refused,
};
RedirectRule redirectRule(std::string_view from, std::string_view to);

// The program's service, created on first use with the cookie jar set by setDefaultCookieJar. When the
// jar's folder cannot be created the cookies live in memory for the run.
HttpService& defaultHttpService();

// The host of an absolute address, with its port when the address names one that is not the
// scheme's default ("api.example.com", "127.0.0.1:8080"); the empty text when it does not parse.
std::string hostOf(std::string_view url);

}  // namespace mirelda::net
