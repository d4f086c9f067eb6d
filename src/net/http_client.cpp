/*
 * Sends HTTP requests through the transport with a time limit per try, retries, and error texts
 * with the credentials masked. The get and post methods all go through send, which builds the
 * address and headers once, then loops over attempt until an answer is returned or an exception
 * leaves. An attempt arms a deadline in the one Deadlines object of the process, whose thread
 * stops the attempt when the time is up. Answers come back with their body as valid UTF-8, which
 * the JSON readers, the proxy check and the error messages build on.
 */
#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/encoding.h"
#include "base/json_text.h"
#include "base/text.h"
#include "base/time.h"
#include "base/waiting.h"
#include "net/http_transport.h"
#include "net/url.h"

namespace mirelda::net {

using base::formDecode;
using base::formEncode;
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// One thread for the time-outs of every attempt in flight: arming a deadline costs a lock and a map
// insertion, not a thread per request.
class Deadlines {
  public:
    using Id = std::uint64_t;

    static Deadlines& instance() {
        static Deadlines deadlines;
        return deadlines;
    }

    // Starts the thread on first use, so a program that sends no request has none. The caller must
    // keep both the id and the time, since the two together are the map key that disarm needs.
    Id arm(SteadyTime at, std::stop_source source) {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) {
            thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
        }
        // Two requests can share the same time point; the id keeps their keys apart, so neither
        // replaces the other in the map.
        Id id = ++lastId_;
        pending_.emplace(std::pair{at, id}, std::move(source));
        // A run of requests arms deadlines later and later: the thread is woken only when it would
        // otherwise sleep past the new one.
        if (at < plannedWake_) {
            // Lowering the value is what wakes the thread, not the notification alone: both waits
            // in run test plannedWake_ and go back to sleep when it has not changed.
            plannedWake_ = at;
            wake_.notify_one();
        }
        return id;
    }

    // Erasing a key that is gone does nothing, so this may be called after the deadline has fired.
    // It does not wait for a stop already under way: run may still call request_stop on its own
    // copy of the source after this returns.
    void disarm(Id id, SteadyTime at) {
        std::lock_guard lock(mutex_);
        pending_.erase(std::pair{at, id});
    }

  private:
    Deadlines() = default;

    // Holds the lock except while waiting or stopping a request, and starts afresh from the map
    // after each wait. An arm that comes while a stop runs unlocked therefore needs no
    // notification: the next round reads the map again.
    void run(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        while (!stop.stop_requested()) {
            if (pending_.empty()) {
                plannedWake_ = SteadyTime::max();
                // A stop request ends this wait too; the loop condition then lets the thread
                // finish.
                wake_.wait(lock, stop, [this] { return plannedWake_ != SteadyTime::max(); });
                continue;
            }
            auto at = pending_.begin()->first.first;
            if (std::chrono::steady_clock::now() < at) {
                // Deadlines disarmed meanwhile are not looked for: waking at a passed one is harmless.
                plannedWake_ = at;
                // Returns at the time itself or when arm has planned an earlier wake. With the
                // next deadline 10 s away, arming one 5 s away lowers plannedWake_ below `at`, and
                // the next round sleeps for the nearer one.
                wake_.wait_until(lock, stop, at, [this, at] { return plannedWake_ < at; });
                continue;
            }
            // Taken out of the map before the lock is released, because arm and disarm may change
            // the map meanwhile. The moved source keeps its stop state alive even if the request
            // has ended by then.
            std::stop_source due = std::move(pending_.begin()->second);
            pending_.erase(pending_.begin());
            // Stopping runs the request's stop callbacks; they must not find the lock taken.
            lock.unlock();
            // The callbacks run on this thread, so a slow one holds up the deadlines that come
            // after it.
            due.request_stop();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable_any wake_;
    // Sorted by time first, so begin() is the deadline due next.
    std::map<std::pair<SteadyTime, Id>, std::stop_source> pending_;
    Id lastId_ = 0;
    // When the thread wakes next, unless notified.
    SteadyTime plannedWake_ = SteadyTime::max();
    // Declared last so that it is destroyed first: its destructor asks run to stop and joins it
    // while the mutex, the condition and the map still exist.
    std::jthread thread_;
};

// Keeps a deadline armed for the length of a scope, so it is disarmed on a return and on an
// exception alike. Copying is ruled out because the first copy to go would disarm the deadline the
// other still relies on.
class ArmedDeadline {
  public:
    ArmedDeadline(SteadyTime at, std::stop_source source)
        : at_(at), id_(Deadlines::instance().arm(at, std::move(source))) {}
    ArmedDeadline(const ArmedDeadline&) = delete;
    ArmedDeadline& operator=(const ArmedDeadline&) = delete;
    ~ArmedDeadline() { Deadlines::instance().disarm(id_, at_); }

  private:
    SteadyTime at_;
    Deadlines::Id id_;
};

// Written out because std::isspace depends on the locale and is undefined for negative char
// values, which bytes of UTF-8 text can be.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Every run of white space as one space, without leading or trailing space.
std::string oneLine(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    bool pendingSpace = false;
    for (char c : text) {
        if (isSpace(c)) {
            // A space is noted here and written only before the next visible character. That drops
            // it at both ends: "  a \n b " becomes "a b".
            pendingSpace = !line.empty();
        } else {
            if (pendingSpace) {
                line += ' ';
                pendingSpace = false;
            }
            line += c;
        }
    }
    return line;
}

constexpr std::size_t excerptLimit = 200;
constexpr std::string_view hiddenMark = "[hidden]";
// Shorter texts are no credentials worth hiding, and replacing them would garble the excerpt.
constexpr std::size_t shortestHidden = 8;

// Works through the list in the order given, so the caller must put a text before the shorter
// texts it contains; credentialsOf sorts for this.
std::string withoutHidden(std::string text, const std::vector<std::string>& hidden) {
    for (const auto& secret : hidden) {
        if (secret.size() < shortestHidden) {
            continue;
        }
        // The search goes on behind the inserted mark. Starting again at the same place would loop
        // forever on a hidden text equal to the mark.
        for (auto at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at + hiddenMark.size())) {
            text.replace(at, secret.size(), hiddenMark);
        }
    }
    return text;
}

// What an error page might quote of the credentials a request carries: each credential header's
// value, the credential after its scheme ("Bearer x", "Basic x"), and a Basic pair's password decoded.
// Longest first, so that a value goes whole before a part of it is looked for.
std::vector<std::string> credentialsOf(const HeaderList& headers) {
    std::vector<std::string> found;
    for (const auto& [name, value] : headers) {
        if (!base::equalsNoCase(name, "Authorization") && !base::equalsNoCase(name, "PRIVATE-TOKEN")) {
            continue;
        }
        // A Basic header for "ann:longpassword" yields four texts: the whole value, the encoded
        // part, the decoded pair and the password. A value without a space, as a bare token has,
        // yields just itself.
        found.push_back(value);
        auto space = value.find(' ');
        if (space == std::string::npos) {
            continue;
        }
        auto credential = base::trim(std::string_view(value).substr(space + 1));
        found.push_back(credential);
        if (base::startsWithNoCase(value, "Basic ")) {
            if (auto decoded = base::fromBase64(credential)) {
                std::string pair(decoded->begin(), decoded->end());
                found.push_back(pair);
                if (auto colon = pair.find(':'); colon != std::string::npos) {
                    // Split at the first colon, since a password may hold colons itself while a
                    // Basic user name may not.
                    found.push_back(pair.substr(colon + 1));
                }
            }
        }
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    return found;
}

std::string httpErrorMessage(const HttpResponse& response, const std::string& shownBody) {
    std::string from = hostOf(response.url);
    // answeredByProxy is true only when `proxy` is set, which makes the dereferences below valid.
    if (response.answeredByProxy()) {
        from = "the proxy " + response.proxy->address + " (set in " + response.proxy->variable +
               ") on the way to " + from;
    }
    std::string message = "HTTP " + std::to_string(response.status) + " from " + from;
    // White space is collapsed before the cut, so an indented error page does not use up the
    // excerpt on blanks.
    std::string excerpt = base::firstCodePoints(oneLine(shownBody), excerptLimit);
    if (!excerpt.empty()) {
        message += ": " + excerpt;
    }
    return message;
}

// Length of a valid UTF-8 sequence at `i`, or 0 when the bytes there are not one.
std::size_t validSequence(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    auto lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t n = 0;
    // The second byte has a narrower range after four lead bytes: E0 and F0 raise the lower bound
    // to shut out overlong forms, ED lowers the upper bound to shut out surrogates, and F4 lowers
    // it to stay within U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length test must come first: it keeps byte(1) and the loop below from reading past the
    // end of a sequence that was cut short.
    if (i + n > s.size() || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t k = 2; k < n; ++k) {
        if ((byte(k) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return n;
}

// The body as text the way a browser decodes UTF-8: a leading byte-order mark is dropped and every
// invalid byte becomes U+FFFD, so one bad byte does not make a whole JSON page unreadable.
std::string decodeUtf8(std::string body) {
    if (body.starts_with("\xEF\xBB\xBF")) {
        body.erase(0, 3);
    }
    // This first pass only looks for a bad byte, so a body that is valid throughout is returned
    // without building a second string.
    std::size_t i = 0;
    while (i < body.size()) {
        if (static_cast<unsigned char>(body[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t n = validSequence(body, i);
        if (n == 0) {
            break;
        }
        i += n;
    }
    if (i == body.size()) {
        return body;
    }
    std::string text = body.substr(0, i);
    while (i < body.size()) {
        if (std::size_t n = validSequence(body, i)) {
            text.append(body, i, n);
            i += n;
        } else {
            text += "\xEF\xBF\xBD";
            // Moves on by a single byte so that a good character right after a broken sequence
            // survives: E2 82 followed by "A" gives two U+FFFD and then "A".
            i += 1;
        }
    }
    return text;
}

// Sets the non-null entries of `query` into the raw query text, the way URLSearchParams.set does.
std::string mergeQuery(std::string_view existing, const Query& query) {
    std::vector<std::string> pairs;
    // Empty parts are dropped, and an empty query passes once without adding a pair. Setting a to
    // 9 in "a=1&&b=2&a=3" gives "a=9&b=2": the first match is replaced in place, later ones are
    // removed.
    for (std::size_t start = 0; start <= existing.size();) {
        auto end = existing.find('&', start);
        if (end == std::string_view::npos) {
            end = existing.size();
        }
        if (end > start) {
            pairs.emplace_back(existing.substr(start, end - start));
        }
        start = end + 1;
    }
    // Names are compared decoded, so a name escaped differently in the address still matches. A
    // pair without "=" counts as a name as a whole.
    auto nameOf = [](std::string_view pair) { return formDecode(pair.substr(0, pair.find('='))); };
    for (const auto& [name, value] : query) {
        // A null value leaves a parameter already in the address as it is; it does not remove it.
        if (value.isNull()) {
            continue;
        }
        std::string encoded = formEncode(name) + "=" + formEncode(value.text());
        bool replaced = false;
        for (auto it = pairs.begin(); it != pairs.end();) {
            if (nameOf(*it) != name) {
                ++it;
            } else if (!replaced) {
                *it = encoded;
                replaced = true;
                ++it;
            } else {
                it = pairs.erase(it);
            }
        }
        if (!replaced) {
            pairs.push_back(std::move(encoded));
        }
    }
    std::string merged;
    for (const auto& pair : pairs) {
        merged += (merged.empty() ? "" : "&") + pair;
    }
    return merged;
}

}  // namespace

std::string HttpResponse::header(std::string_view name) const {
    std::string value;
    bool found = false;
    for (const auto& [key, text] : headers) {
        if (base::equalsNoCase(key, name)) {
            // Repeated headers are joined in the order received. The flag, rather than a test for
            // an empty value, keeps the separator when the first of them is empty. A missing
            // header and an empty one both give "".
            value += (found ? ", " : "") + text;
            found = true;
        }
    }
    return value;
}

namespace {

// The body read as JSON: null when blank, nothing when it is not valid JSON.
std::optional<nlohmann::json> parsedBody(const HttpResponse& response) {
    if (base::isBlank(response.body)) {
        return nlohmann::json(nullptr);
    }
    nlohmann::json parsed;
    try {
        parsed = base::parseJson(response.body);
    } catch (const base::JsonTooDeep&) {
        // Too deep is reported apart from invalid: this exception also leaves json(), which
        // otherwise turns unreadable bodies into null.
        throw std::runtime_error("The answer from " + hostOf(response.url) + " nests its JSON more than " +
                                 std::to_string(base::maxJsonDepth) + " levels deep; it was not read.");
    }
    if (parsed.is_discarded()) {
        return std::nullopt;
    }
    return parsed;
}

}  // namespace

bool HttpResponse::answeredByProxy() const {
    if (!proxy) {
        return false;
    }
    // 407 is a proxy's own status. A 403 can come from either side, so the body decides: a JSON
    // object or array is taken as the service's answer, while an HTML page, a blank body or a bare
    // JSON value is put down to the proxy.
    return status == 407 || (status == 403 && !parsedBody(*this).value_or(nullptr).is_structured());
}

// Gives null for a blank body and for an invalid one alike; a caller that must tell them apart
// uses requireJson. The body is parsed anew on each call.
nlohmann::json HttpResponse::json() const {
    return parsedBody(*this).value_or(nullptr);
}

// A blank body passes as null here; only text that is not valid JSON throws.
nlohmann::json HttpResponse::requireJson() const {
    auto parsed = parsedBody(*this);
    if (!parsed) {
        throw NotJsonAnswer(*this);
    }
    return *parsed;
}

NotJsonAnswer::NotJsonAnswer(const HttpResponse& response)
    : NetworkError("The answer from " + hostOf(response.url) +
                       " is not the JSON it should be (cut short, or not from the service); it was not read.",
                   NetworkFailure{.kind = NetworkFailure::Kind::other,
                                  .host = hostOf(response.url),
                                  .proxy = response.proxy,
                                  .proxyStatus = 0,
                                  .detail = {}}),
      response_(std::make_shared<const HttpResponse>(response)) {}

// The three constructors run as a chain: this one moves the response into shared ownership, the
// next derives the masked body from it, and the last builds the message from both. Copies of the
// exception then share one response.
HttpError::HttpError(HttpResponse response, const std::vector<std::string>& hidden)
    : HttpError(std::make_shared<const HttpResponse>(std::move(response)), hidden) {}

HttpError::HttpError(const std::shared_ptr<const HttpResponse>& response,
                     const std::vector<std::string>& hidden)
    : HttpError(response, std::make_shared<const std::string>(withoutHidden(response->body, hidden))) {}

// The base class is initialised before the members, so the message is built while both pointers
// are still set; the moves come afterwards. response_ keeps the body unmasked, and only shownBody_
// has the credentials replaced.
HttpError::HttpError(std::shared_ptr<const HttpResponse> response,
                     std::shared_ptr<const std::string> shownBody)
    : std::runtime_error(httpErrorMessage(*response, *shownBody)),
      response_(std::move(response)),
      shownBody_(std::move(shownBody)) {}

// Three tries of 30000 ms give "after 90 s (3 tries of 30 s)". Seconds are rounded, and the pauses
// between tries are not counted.
std::string noAnswerMessage(std::string_view host, long timeoutMs, int tries) {
    auto seconds = [](long ms) { return std::to_string(std::lround(static_cast<double>(ms) / 1000.0)); };
    if (tries <= 1) {
        return "No answer from " + std::string(host) + " after " + seconds(timeoutMs) + " s.";
    }
    return "No answer from " + std::string(host) + " after " + seconds(timeoutMs * tries) + " s (" +
           std::to_string(tries) + " tries of " + seconds(timeoutMs) + " s).";
}

HttpTimeoutError::HttpTimeoutError(std::string_view host, long timeoutMs, int tries)
    : NetworkError(noAnswerMessage(host, timeoutMs, tries),
                   NetworkFailure{.kind = NetworkFailure::Kind::timedOut,
                                  .host = std::string(host),
                                  .proxy = std::nullopt,
                                  .proxyStatus = 0,
                                  .detail = {}}),
      timeoutMs_(timeoutMs),
      tries_(tries) {}

// An exception is retried whatever its type, an answer only for a server error, so a 404 goes
// straight back to the caller. send asks this for POST as well as GET.
bool retryByDefault(const HttpFailure& failure) {
    return failure.isError() || (failure.response != nullptr && failure.response->serverError());
}

QueryValue::QueryValue(double number) {
    char buffer[64];
    // std::to_chars ignores the locale, so the decimal sign stays a point, and it writes the
    // shortest text that reads back as the same number: 0.1 gives "0.1", 5.0 gives "5".
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
    text_ = ec == std::errc() ? std::string(buffer, end) : std::to_string(number);
}

// A null value reads as empty text, so a caller that must tell null from "" has to ask isNull
// first, as mergeQuery does.
const std::string& QueryValue::text() const {
    static const std::string none;
    return text_ ? *text_ : none;
}

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {}

// A full http(s) address in `path` bypasses the base address. Otherwise the two are joined as text
// after the base has lost its trailing slashes, so `path` must bring its own leading slash.
std::string HttpClient::url(std::string_view path, const Query& query) const {
    std::string address;
    if (base::startsWithNoCase(path, "http://") || base::startsWithNoCase(path, "https://")) {
        address = path;
    } else {
        std::string_view base = options_.baseUrl;
        while (base.ends_with('/')) {
            base.remove_suffix(1);
        }
        address = std::string(base) + std::string(path);
    }
    UrlPtr parsed = parseRequiredUrl(address);
    bool setsParameters =
        std::any_of(query.begin(), query.end(), [](const auto& entry) { return !entry.second.isNull(); });
    if (!setsParameters) {
        return requiredUrlPart(parsed.get(), CURLUPART_URL);
    }
    // The query is put back by hand: curl would rewrite its percent-escapes in lower case.
    std::string merged = mergeQuery(requiredUrlPart(parsed.get(), CURLUPART_QUERY), query);
    std::string fragment = requiredUrlPart(parsed.get(), CURLUPART_FRAGMENT);
    // Query and fragment are cleared so that the address read back ends before them; they are then
    // added in the order a URL requires. "/items?page=1#top" with page set to 2 becomes
    // "/items?page=2#top".
    curl_url_set(parsed.get(), CURLUPART_QUERY, nullptr, 0);
    curl_url_set(parsed.get(), CURLUPART_FRAGMENT, nullptr, 0);
    return requiredUrlPart(parsed.get(), CURLUPART_URL) + (merged.empty() ? "" : "?" + merged) +
           (fragment.empty() ? "" : "#" + fragment);
}

// For an answer that was returned instead of thrown. The configured headers suffice for the
// masking, since those send adds itself, Accept and Content-Type, carry no credentials. onError is
// not called here.
HttpError HttpClient::errorOf(HttpResponse response) const {
    return HttpError(std::move(response), credentialsOf(options_.headers));
}

HttpResponse HttpClient::get(std::string_view path, std::stop_token stop) const {
    return send("GET", path, {}, std::nullopt, {}, std::move(stop));
}

HttpResponse HttpClient::get(std::string_view path, const Query& query, std::stop_token stop) const {
    return send("GET", path, query, std::nullopt, {}, std::move(stop));
}

HttpResponse HttpClient::post(std::string_view path, const nlohmann::json& value,
                              std::stop_token stop) const {
    // The `replace` handler turns invalid UTF-8 in a string into U+FFFD; the library's default
    // would throw instead.
    return send("POST", path, {}, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                "application/json", std::move(stop));
}

HttpResponse HttpClient::postForm(std::string_view path, const FormFields& fields,
                                  std::stop_token stop) const {
    std::string body;
    for (const auto& [name, value] : fields) {
        body += (body.empty() ? "" : "&") + formEncode(name) + "=" + formEncode(value);
    }
    // With no fields the body is empty but still present, so the content type is sent all the
    // same.
    return send("POST", path, {}, std::move(body), "application/x-www-form-urlencoded", std::move(stop));
}

HttpResponse HttpClient::send(std::string_view method, std::string_view path, const Query& query,
                              const std::optional<std::string>& body, std::string_view contentType,
                              std::stop_token stop) const {
    const std::string address = url(path, query);
    HeaderList headers{{"Accept", "application/json"}};
    for (const auto& [name, value] : options_.headers) {
        setHeader(headers, name, value);
    }
    if (body) {
        setHeader(headers, "Content-Type", std::string(contentType));
    }
    const auto& retryWhen = options_.retryWhen ? options_.retryWhen : retryByDefault;
    const std::string methodText(method);

    // The tries that ran out of time, one after the other, up to this one.
    int timedOutInARow = 0;
    // Left only by a return or a throw. With three tries, the first two may be repeated and the
    // third may not; a `tries` below 1 still makes one attempt.
    for (int attemptNumber = 1;; ++attemptNumber) {
        const bool mayRetry = attemptNumber < options_.tries;
        std::optional<HttpResponse> answer;
        try {
            answer = attempt(methodText, address, headers, body, stop);
            timedOutInARow = 0;
        } catch (const HttpTimeoutError&) {
            ++timedOutInARow;
            if (!mayRetry || stop.stop_requested() ||
                !retryWhen(HttpFailure{.error = std::current_exception()})) {
                // Only an unbroken run of timeouts is added up. Three in a row report three waits,
                // but timeout, 503, timeout reports one, because the answer in between reset the
                // count.
                if (timedOutInARow == 1) {
                    throw;
                }
                // Each try timed its own wait; the user waited for all of them.
                throw HttpTimeoutError(hostOf(address), options_.timeoutMs, timedOutInARow);
            }
        } catch (...) {
            timedOutInARow = 0;
            // A request cancelled while in flight leaves here with the transport's own exception;
            // RequestCancelled below is for a stop during the pause.
            if (!mayRetry || stop.stop_requested() ||
                !retryWhen(HttpFailure{.error = std::current_exception()})) {
                throw;
            }
        }
        // `answer` is empty when this try threw and is to be repeated. That case and a failed
        // answer worth another try both fall through to the pause.
        if (answer &&
            (answer->ok() || !mayRetry || !retryWhen(HttpFailure{.error = nullptr, .response = &*answer}))) {
            if (answer->ok() || !options_.throwOnError) {
                return std::move(*answer);
            }
            // Called before the answer is moved into the exception, and only for the failure that
            // ends the request, not for tries that are repeated.
            if (options_.onError) {
                options_.onError(*answer);
            }
            throw HttpError(std::move(*answer), credentialsOf(headers));
        }
        if (!base::pause(retryDelay, stop)) {
            throw RequestCancelled("The request to " + hostOf(address) + " was cancelled.");
        }
    }
}

HttpResponse HttpClient::attempt(const std::string& method, const std::string& address,
                                 const HeaderList& headers, const std::optional<std::string>& body,
                                 std::stop_token stop) const {
    // A source of its own for each attempt: running out of time stops this try and leaves the
    // caller's token untouched for the next.
    std::stop_source attemptStop;
    // Declared after attemptStop and so destroyed before it, which keeps the captured reference
    // valid. If the caller has already stopped, the callback runs right here.
    std::stop_callback followCaller(stop, [&attemptStop] { attemptStop.request_stop(); });
    const auto timeout = std::chrono::milliseconds(options_.timeoutMs);
    try {
        // Lives inside the try block, so the deadline is disarmed before the handler below runs.
        ArmedDeadline deadline(std::chrono::steady_clock::now() + timeout, attemptStop);
        TransportResponse answer = httpTransport()(
            address,
            TransportRequest{
                .method = method, .headers = headers, .body = body, .stop = attemptStop.get_token()});
        return HttpResponse{.status = answer.status,
                            .headers = std::move(answer.headers),
                            .body = decodeUtf8(std::move(answer.body)),
                            .url = answer.url.empty() ? std::string(address) : std::move(answer.url),
                            .proxy = std::move(answer.proxy)};
    } catch (...) {
        // Only the timer and the caller stop an attempt: stopped without the caller means the time ran out.
        if (attemptStop.stop_requested() && !stop.stop_requested()) {
            // Replaces whatever the stopped transport threw. When the caller has stopped as well,
            // cancellation wins and the original exception goes on.
            throw HttpTimeoutError(hostOf(address), options_.timeoutMs);
        }
        throw;
    }
}

// credentialsOf takes this form apart again to mask the pair and the password in error texts, so
// the two must agree on the layout.
std::string basicAuthHeader(std::string_view user, std::string_view password) {
    std::string plain = std::string(user) + ":" + std::string(password);
    return "Basic " +
           base::toBase64(std::span(reinterpret_cast<const unsigned char*>(plain.data()), plain.size()));
}

}  // namespace mirelda::net
