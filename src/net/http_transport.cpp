/*
 * Keeps one process-wide function that carries requests out, and builds the stock one that hands
 * them to an HttpService. Installing and reading it take the same mutex, and a reader gets a copy,
 * so an exchange runs with the lock released and a later replacement does not disturb it. Both
 * service-backed transports share one routine that converts the request and moves the answer back.
 */
#include "net/http_transport.h"

#include <mutex>

namespace mirelda::net {
namespace {

std::mutex transportMutex;
HttpTransport installed;

TransportResponse exchangeThrough(HttpService& service, const std::string& url,
                                  const TransportRequest& request) {
    if (request.stop.stop_requested()) {
        throw RequestCancelled("The request to " + hostOf(url) + " was cancelled.");
    }
    ServiceRequest sent{
        .method = request.method, .url = url, .headers = request.headers, .body = std::nullopt};
    if (request.body && !request.body->empty()) {
        sent.body = request.body;
        if (!findHeader(sent.headers, "Content-Type")) {
            sent.headers.emplace_back("Content-Type", "text/plain;charset=UTF-8");
        }
    }
    // This overwrites an Origin the caller gave. The header has to stay, with an empty value:
    // without it the service would add windowOrigin, while an empty one makes it send none.
    setHeader(sent.headers, "Origin", "");
    ServiceResponse answer = service.send(std::move(sent), request.stop);
    return TransportResponse{.status = answer.status,
                             .statusText = std::move(answer.statusText),
                             .headers = std::move(answer.headers),
                             .url = std::move(answer.url),
                             .body = std::move(answer.body),
                             .proxy = std::move(answer.proxy)};
}

}  // namespace

void setHttpTransport(HttpTransport transport) {
    std::lock_guard lock(transportMutex);
    installed = std::move(transport);
}

HttpTransport httpTransport() {
    {
        std::lock_guard lock(transportMutex);
        if (installed) {
            return installed;
        }
    }
    return defaultHttpTransport();
}

HttpTransport serviceTransport(std::shared_ptr<HttpService> service) {
    return [service = std::move(service)](const std::string& url, const TransportRequest& request) {
        return exchangeThrough(*service, url, request);
    };
}

HttpTransport defaultHttpTransport() {
    // The service is looked up at each exchange, not captured here, so installing this transport
    // does not create it and the cookie jar can still be set afterwards.
    return [](const std::string& url, const TransportRequest& request) {
        return exchangeThrough(defaultHttpService(), url, request);
    };
}

void installDefaultTransport() {
    setHttpTransport(defaultHttpTransport());
}

}  // namespace mirelda::net
