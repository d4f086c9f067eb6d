#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "net/http_service.h"

namespace mirelda::net {

// One exchange as HttpClient hands it over.
struct TransportRequest {
    std::string method = "GET";
    HeaderList headers{};
    // None, or the text sent as the body (an empty text is sent as no body).
    std::optional<std::string> body{};
    // Raising it abandons the exchange at once, before or during the body; the transport then raises.
    std::stop_token stop{};
};

// The answer with its whole body. The transport reads the body within the exchange, so the caller's
// stop signal and time-out cover the reading too.
struct TransportResponse {
    int status = 0;
    std::string statusText{};
    HeaderList headers{};
    // The address that answered after redirects; may be empty when the transport does not know it.
    std::string url{};
    std::string body{};
    // The proxy that carried a non-success answer, if any (see ServiceResponse).
    std::optional<ProxyInUse> proxy{};
};

// Performs one exchange with the complete address; fails by raising (RequestCancelled when stopped).
using HttpTransport =
    std::function<TransportResponse(const std::string& url, const TransportRequest& request)>;

// Replaces, for the whole program, the function every HttpClient sends its requests through.
// An empty function puts back the default transport.
void setHttpTransport(HttpTransport transport);
// The transport in use: the one set last, else `defaultHttpTransport()`.
HttpTransport httpTransport();

// The transport through `service`: it fails at once when the stop signal is already raised, copies the
// caller's headers, adds "Content-Type: text/plain;charset=UTF-8" to a body that names no type, and sets
// `Origin` to the empty value so that no request of the program carries an Origin header.
HttpTransport serviceTransport(std::shared_ptr<HttpService> service);
// `serviceTransport` over `defaultHttpService()`. Used until another transport is set, so the command
// line and the window send requests alike.
HttpTransport defaultHttpTransport();
// Sets `defaultHttpTransport()` as the program's transport; start-up calls it before anything else runs.
void installDefaultTransport();

}  // namespace mirelda::net
