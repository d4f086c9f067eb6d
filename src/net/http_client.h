#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <concepts>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http_service.h"

namespace mirelda::net {

// The pause between two tries of one request; it never grows.
inline constexpr std::chrono::milliseconds retryDelay{500};
// The time allowed for one attempt: sending, waiting and reading the whole answer.
inline constexpr long defaultTimeoutMs = 30000;

// One answer, fully read.
struct HttpResponse {
    int status = 0;
    HeaderList headers{};
    // The body as UTF-8 text (invalid sequences replaced, a leading byte-order mark dropped).
    std::string body{};
    // The address that answered after redirects, else the requested address.
    std::string url{};
    // The proxy that carried a non-success answer, if any.
    std::optional<ProxyInUse> proxy{};

    bool ok() const { return status >= 200 && status <= 299; }
    bool serverError() const { return status >= 500; }
    // Whether the answer is the proxy's own refusal rather than the service's: a 407, or a 403 that is
    // no JSON, from a proxy that carried the request. The services refuse in JSON; a proxy that
    // forwards a refusal passes that JSON on, and one that refuses itself answers with a page of its own.
    bool answeredByProxy() const;
    // The header's value, any case of the name; several headers of that name are joined by ", ";
    // the empty text when there is none.
    std::string header(std::string_view name) const;
    // The body parsed as JSON; null for a blank body and for one that is not valid JSON.
    nlohmann::json json() const;
    // The body parsed as JSON where an answer must be read whole: a page of results, a record whose
    // absence would read as "nothing there". Null for a blank body, as json(); a NetworkError naming
    // the host when the body is not valid JSON (an answer cut short, a proxy's page, a sign-in page),
    // so the window fails instead of passing for an empty one. The error is a NotJsonAnswer.
    nlohmann::json requireJson() const;
};

// A non-success answer: "HTTP {status} from {host}: {excerpt}", the excerpt being the body on one line
// (every run of white space made one space), trimmed and cut to 200 characters; without ": " when the
// excerpt is empty. {host} is the host of the answer's address, with its port when it names one; for
// the proxy's own refusal (`answeredByProxy`) it is "the proxy {proxy} (set in {variable}) on the way
// to {host}". Each of `hidden` (the credentials the request carried) that the body quotes is replaced
// by "[hidden]" before the cut, so that no part of one reaches a message, a run's log or the database.
class HttpError : public std::runtime_error {
  public:
    explicit HttpError(HttpResponse response, const std::vector<std::string>& hidden = {});
    const HttpResponse& response() const { return *response_; }
    // The body with the request's credentials hidden, whole: what a message may quote of it.
    const std::string& shownBody() const { return *shownBody_; }

  private:
    HttpError(const std::shared_ptr<const HttpResponse>& response, const std::vector<std::string>& hidden);
    HttpError(std::shared_ptr<const HttpResponse> response, std::shared_ptr<const std::string> shownBody);

    std::shared_ptr<const HttpResponse> response_;
    std::shared_ptr<const std::string> shownBody_;
};

// A success answer whose body is not the JSON it should be (see HttpResponse::requireJson).
class NotJsonAnswer : public NetworkError {
  public:
    explicit NotJsonAnswer(const HttpResponse& response);
    const HttpResponse& response() const { return *response_; }

  private:
    std::shared_ptr<const HttpResponse> response_;
};

// A request that found no complete answer in the client's time: "No answer from {host} after {n} s."
// (see noAnswerMessage); a request whose every try ran out of time says the whole wait.
class HttpTimeoutError : public NetworkError {
  public:
    using NetworkError::NetworkError;
    HttpTimeoutError(std::string_view host, long timeoutMs, int tries = 1);

    // The time allowed for each try, and the tries that ran out of it; 0 when not known.
    long timeoutMs() const { return timeoutMs_; }
    int tries() const { return tries_; }

  private:
    long timeoutMs_ = 0;
    int tries_ = 0;
};

// "No answer from {host} after {n} s.", {n} being the time-out in whole seconds, rounded to the nearest;
// after several tries that each ran out of time, the whole wait: "No answer from {host} after 120 s
// (2 tries of 60 s).".
std::string noAnswerMessage(std::string_view host, long timeoutMs, int tries = 1);

// What `retryWhen` is asked about: either the error an attempt raised, or a non-success answer.
struct HttpFailure {
    std::exception_ptr error{};
    const HttpResponse* response = nullptr;
    bool isError() const { return error != nullptr; }
};

// Retries every raised error and every answer with a status of 500 or more; never a 4xx answer.
bool retryByDefault(const HttpFailure& failure);

// A query parameter's value: a text, a number, a flag, or null (null parameters are not sent).
// Numbers and flags are sent as text: 100 as "100", false as "false".
class QueryValue {
  public:
    QueryValue(std::nullptr_t) {}
    QueryValue(std::nullopt_t) {}
    QueryValue(const char* text) : text_(text) {}
    QueryValue(std::string text) : text_(std::move(text)) {}
    QueryValue(std::string_view text) : text_(std::string(text)) {}
    QueryValue(bool flag) : text_(flag ? "true" : "false") {}
    template <std::integral Integer>
    requires(!std::same_as<Integer, bool> && !std::same_as<Integer, char>) QueryValue(Integer number)
        : text_(std::to_string(number)) {}
    QueryValue(double number);
    template <typename T>
    QueryValue(const std::optional<T>& value)
        : QueryValue(value ? QueryValue(*value) : QueryValue(nullptr)) {}

    bool isNull() const { return !text_.has_value(); }
    // The text sent; empty for null.
    const std::string& text() const;

  private:
    std::optional<std::string> text_;
};

// Query parameters in the order they are set.
using Query = std::vector<std::pair<std::string, QueryValue>>;
// Form fields in the order they are sent.
using FormFields = std::vector<std::pair<std::string, std::string>>;

struct HttpClientOptions {
    // Prefix of every relative path; its trailing slashes are dropped before the path is appended.
    std::string baseUrl{};
    // Sent with every request, after `Accept: application/json`, which they may replace.
    HeaderList headers{};
    // Attempts of one request in all: 2 means one retry.
    int tries = 1;
    // Whether a failed attempt is tried again; empty means `retryByDefault`.
    std::function<bool(const HttpFailure&)> retryWhen{};
    // When false, a non-success answer is returned instead of raised (and `onError` is not called).
    bool throwOnError = true;
    // Called with the final non-success answer just before HttpError is raised; it may raise its own error.
    std::function<void(const HttpResponse&)> onError{};
    // The time allowed for one attempt.
    long timeoutMs = defaultTimeoutMs;
};

// The one HTTP client: builds addresses, sends through the program's transport (`setHttpTransport`),
// reads the whole answer under one timer per attempt, retries after `retryDelay` when allowed, and turns
// a non-success answer into HttpError. It holds only its options: build one wherever convenient and
// use it from any thread.
//
// Every request raises: HttpError for a non-success answer (unless `throwOnError` is false), the error
// of `onError`, HttpTimeoutError (counting the tries when every one ran out of time), RequestCancelled when
// `stop` is raised (also during the pause), an address that does not parse (before anything is sent), or the
// transport's error.
class HttpClient {
  public:
    explicit HttpClient(HttpClientOptions options = {});

    HttpResponse get(std::string_view path, std::stop_token stop) const;
    HttpResponse get(std::string_view path, const Query& query, std::stop_token stop) const;
    // POST with the value as JSON and `Content-Type: application/json`.
    HttpResponse post(std::string_view path, const nlohmann::json& value, std::stop_token stop) const;
    // POST with the fields as application/x-www-form-urlencoded.
    HttpResponse postForm(std::string_view path, const FormFields& fields, std::stop_token stop) const;

    // The address the operations send to. A path starting with "http://" or "https://" (any case) is
    // used as it is; any other is appended to `baseUrl`. Each non-null query entry, in order, sets a
    // parameter: it replaces the parameters of that name already in the address, or is appended.
    // Parameters are form-encoded ("a b&c" as "a+b%26c"). Fails with the URL parser's message.
    std::string url(std::string_view path, const Query& query = {}) const;

    const HttpClientOptions& options() const { return options_; }

    // The HttpError of an answer this client returned (with `throwOnError` off): the credentials of the
    // client's headers are hidden in its excerpt, as in the errors the client raises itself.
    HttpError errorOf(HttpResponse response) const;

  private:
    HttpResponse send(std::string_view method, std::string_view path, const Query& query,
                      const std::optional<std::string>& body, std::string_view contentType,
                      std::stop_token stop) const;
    HttpResponse attempt(const std::string& method, const std::string& address, const HeaderList& headers,
                         const std::optional<std::string>& body, std::stop_token stop) const;

    HttpClientOptions options_;
};

// The value of a Basic Authorization header: "Basic " and the base64 of the UTF-8 "user:password".
std::string basicAuthHeader(std::string_view user, std::string_view password);

}  // namespace mirelda::net
