/*
 * Runs two loopback servers for tests, one that speaks HTTP through httplib and one that works on
 * bare sockets. For the first, a catch-all handler turns each request into a RecordedRequest,
 * stores it, picks a scripted Reply by route, and either hands that reply to httplib or writes a
 * deliberately broken answer to the connection's own socket. The second reads one request per
 * connection, keeps its head unparsed and sends fixed bytes back. Both work on threads of their
 * own, so what tests read and server threads write is guarded by a mutex. Both destructors first
 * signal the stop, which ends any wait in progress, and then join the thread.
 */
#include "support/stand_in_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <variant>

#include "base/text.h"

namespace mirelda::testing {
namespace {

// Decodes one name or value of a query or form. A '%' without two hex digits after it is kept as
// it stands, so "50%" stays "50%" while "a%2Fb+c" becomes "a/b c".
std::string decodeComponent(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            decoded += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            decoded += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            // Skips the two hex digits; the loop's own increment passes the '%'.
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// Splits on '&' and '=' before decoding, so an encoded separator stays inside its value:
// "a=1%262&&b" gives ("a", "1&2") and ("b", ""). Empty pieces are dropped, and a name without '='
// gets an empty value.
std::vector<std::pair<std::string, std::string>> parseForm(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> fields;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('&', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        auto piece = text.substr(start, end - start);
        if (!piece.empty()) {
            auto eq = piece.find('=');
            fields.emplace_back(
                decodeComponent(piece.substr(0, eq)),
                eq == std::string_view::npos ? std::string() : decodeComponent(piece.substr(eq + 1)));
        }
        // At the last piece `end` is the text's size, so `start` moves one past it and the loop
        // ends.
        start = end + 1;
    }
    return fields;
}

// Splits a path at every '/', keeping empty segments: "/a/b" gives "", "a", "b", and a trailing
// slash adds one more empty segment. The views point into `path`, which must outlive them.
std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool matches(std::string_view pattern, std::string_view path) {
    auto want = segments(pattern);
    auto have = segments(path);
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (want[i] == "**" && i + 1 == want.size()) {
            return have.size() >= i;
        }
        if (i >= have.size() || (want[i] != "*" && want[i] != have[i])) {
            return false;
        }
    }
    // Rejects a path that goes on after the pattern's last segment.
    return want.size() == have.size();
}

// Repeats until everything is out, since send() may take only part of the bytes. An error ends it
// silently: the client may have hung up, which is no failure of the server. MSG_NOSIGNAL keeps
// such a write from raising SIGPIPE.
void sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// What a route answers with: `handler` when it is set, otherwise `replies`, which must then hold
// at least one entry. `next` counts the requests answered from `replies` and may grow past its
// size.
struct Route {
    std::vector<Reply> replies;
    std::size_t next = 0;
    ReplyHandler handler;
};

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (base::equalsNoCase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

// The name is compared exactly, unlike a header's. A parameter sent without a value gives an empty
// string, not none.
std::optional<std::string> RecordedRequest::param(std::string_view name) const {
    for (const auto& [key, value] : query) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

std::vector<std::string> RecordedRequest::params(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : query) {
        if (key == name) {
            values.push_back(value);
        }
    }
    return values;
}

// Parses with exceptions turned off, so a bad body comes back as a discarded value and is turned
// into null. A body that is the JSON text "null" gives the same result.
nlohmann::json RecordedRequest::json() const {
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    return parsed.is_discarded() ? nlohmann::json(nullptr) : parsed;
}

std::vector<std::pair<std::string, std::string>> RecordedRequest::form() const {
    return parseForm(body);
}

Reply Reply::json(const nlohmann::json& value, int status) {
    return text(value.dump(), status, "application/json");
}

Reply Reply::text(std::string body, int status, std::string contentType) {
    Reply reply;
    reply.status = status;
    reply.headers.emplace_back("Content-Type", std::move(contentType));
    reply.body = std::move(body);
    return reply;
}

Reply Reply::empty(int status) {
    Reply reply;
    reply.status = status;
    return reply;
}

Reply Reply::redirect(std::string location, int status) {
    Reply reply;
    reply.status = status;
    reply.headers.emplace_back("Location", std::move(location));
    return reply;
}

Reply Reply::hangUp() {
    Reply reply;
    reply.fault = Fault::hangUp;
    return reply;
}

// Keeps the whole body, because the announced Content-Length is computed from it; only `sentBytes`
// says where to stop.
Reply Reply::cutOff(std::string body, std::size_t sentBytes) {
    Reply reply = text(std::move(body), 200, "application/json");
    reply.fault = Fault::cutOff;
    reply.sentBytes = sentBytes;
    return reply;
}

Reply Reply::stall(std::string body, std::size_t sentBytes) {
    Reply reply = cutOff(std::move(body), sentBytes);
    reply.fault = Fault::stall;
    return reply;
}

// Only the body goes out for this fault; the status and any headers added later are ignored.
Reply Reply::garbage(std::string bytes) {
    Reply reply;
    reply.body = std::move(bytes);
    reply.fault = Fault::garbage;
    return reply;
}

Reply Reply::never() {
    Reply reply;
    reply.fault = Fault::never;
    return reply;
}

Reply& Reply::with(std::string name, std::string value) & {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}
// Inside this overload *this is an lvalue, so the call goes to the & overload and does not
// recurse. The result refers to the temporary it was called on, so it has to be used or moved from
// within the same expression.
Reply&& Reply::with(std::string name, std::string value) && {
    return std::move(with(std::move(name), std::move(value)));
}

Reply& Reply::after(std::chrono::milliseconds wait) & {
    delay = wait;
    return *this;
}
Reply&& Reply::after(std::chrono::milliseconds wait) && {
    return std::move(after(wait));
}

class StandInServer::Impl {
  public:
    Impl() {
        // A client that hangs up makes the server's next write fail; that must not end the test run.
        std::signal(SIGPIPE, SIG_IGN);
        // Keeps connections open across many requests and long pauses, so a change of client port
        // comes from the client and not from a limit of the server.
        server_.set_keep_alive_max_count(1'000'000);
        server_.set_keep_alive_timeout(60);
        server_.set_tcp_nodelay(true);
        auto handler = [this](const httplib::Request& request, httplib::Response& response) {
            handle(request, response);
        };
        // Every path goes to the same handler; choosing the route is left to replyFor(), so routes
        // can be added or replaced while the server runs.
        server_.Get(".*", handler);
        server_.Post(".*", handler);
        server_.Put(".*", handler);
        server_.Patch(".*", handler);
        server_.Delete(".*", handler);
        server_.Options(".*", handler);
        // Binding comes before the thread starts, so `port_` is final before any handler reads it.
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) {
            throw std::runtime_error("The stand-in server could not listen on 127.0.0.1.");
        }
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Returns from construction only when the server runs, so a test can connect at once and
        // the destructor finds a running server to stop.
        while (!server_.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    ~Impl() {
        {
            // The flag changes under the mutex so that a waiter cannot test it, miss the
            // notification and then sleep on.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        server_.stop();
        // Kept-alive connections would hold the server's threads until they time out.
        for (int fd : connectionSockets(std::nullopt)) {
            ::shutdown(fd, SHUT_RDWR);
        }
        // Comes last: handlers use the members of this object, so it must not go away before the
        // server's threads have finished.
        thread_.join();
    }

    int port() const { return port_; }

    // The method is stored in upper case, so "get" and "GET" name the same route. Replacing a
    // route starts its replies from the first again and moves it to the end of the order, behind
    // patterns registered before.
    void setRoute(std::string method, std::string path, Route route) {
        std::lock_guard lock(mutex_);
        auto key = std::pair{base::toUpperAscii(method), std::move(path)};
        std::erase_if(routes_, [&](const auto& entry) { return entry.first == key; });
        routes_.emplace_back(std::move(key), std::move(route));
    }

    std::vector<RecordedRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    void clearRequests() {
        std::lock_guard lock(mutex_);
        requests_.clear();
    }

    // Counts distinct client ports, so ten requests over one kept-alive connection count once.
    // clearRequests() does not reset it.
    std::size_t connections() const {
        std::lock_guard lock(mutex_);
        return clientPorts_.size();
    }

  private:
    // The server's sockets of the connections from that client port (-1: of every connection).
    // The server's sockets whose peer has the given port; every one without a port.
    std::vector<int> connectionSockets(std::optional<int> clientPort) const {
        // httplib does not hand its socket to a handler, so the process's open descriptors are
        // searched for it through /proc.
        std::vector<int> found;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
            int fd = 0;
            try {
                fd = std::stoi(entry.path().filename().string());
            } catch (const std::exception&) {
                continue;
            }
            sockaddr_in local{};
            sockaddr_in peer{};
            socklen_t size = sizeof local;
            // Compares the local port, which picks the server's end of a connection; a client in
            // the same process has the server's port as its peer instead. Descriptors that are not
            // sockets fail getsockname() and are skipped.
            if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 ||
                local.sin_family != AF_INET || ntohs(local.sin_port) != port_) {
                continue;
            }
            // getsockname() has overwritten `size`, so it is set again for the next call.
            size = sizeof peer;
            // The listening socket has no peer and drops out here, so shutting down the result
            // never touches it.
            if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) {
                continue;
            }
            if (!clientPort || ntohs(peer.sin_port) == *clientPort) {
                found.push_back(fd);
            }
        }
        return found;
    }

    // Waits; false when the server stopped meanwhile.
    bool wait(std::chrono::milliseconds duration) {
        // The predicate makes an early wake-up without a stop go back to waiting, so true means
        // the full duration has passed.
        std::unique_lock lock(mutex_);
        return !wake_.wait_for(lock, duration, [this] { return stopping_; });
    }

    void waitUntilStopped() {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_; });
    }

    Reply replyFor(const RecordedRequest& request) {
        ReplyHandler handler;
        {
            std::lock_guard lock(mutex_);
            Route* route = nullptr;
            for (auto& [key, candidate] : routes_) {
                if (key.first == request.method && key.second == request.path) {
                    route = &candidate;
                    break;
                }
            }
            for (auto it = routes_.begin(); route == nullptr && it != routes_.end(); ++it) {
                if (it->first.first == request.method && matches(it->first.second, request.path)) {
                    route = &it->second;
                }
            }
            if (route == nullptr) {
                return Reply::text("No stand-in route for " + request.method + " " + request.path, 404);
            }
            if (!route->handler) {
                // With two replies, successive requests get index 0, 1, 1 and so on. The
                // subtraction relies on the list not being empty, which StandInServer::on()
                // ensures.
                Reply reply = route->replies.at(std::min(route->next, route->replies.size() - 1));
                route->next += 1;
                return reply;
            }
            // The handler is copied and then called without the mutex, so it can itself ask the
            // server for its requests or register routes without a deadlock, and slow handlers do
            // not block other requests.
            handler = route->handler;
        }
        return handler(request);
    }

    // Runs on httplib's worker threads, possibly several at once. It records the request, waits if
    // the reply asks for it, and then either fills `response` or takes over the socket to play out
    // a fault.
    void handle(const httplib::Request& request, httplib::Response& response) {
        RecordedRequest recorded{.method = request.method,
                                 .path = request.path,
                                 .target = request.target,
                                 .query = {},
                                 .headers = {},
                                 .body = request.body,
                                 .connection = request.remote_port};
        // The query is parsed from the raw target rather than taken from httplib, which keeps the
        // order in which the parameters were sent.
        if (auto mark = request.target.find('?'); mark != std::string::npos) {
            recorded.query = parseForm(std::string_view(request.target).substr(mark + 1));
        }
        for (const auto& [name, value] : request.headers) {
            // httplib adds these itself; they were not sent.
            if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
                name == "LOCAL_PORT") {
                continue;
            }
            recorded.headers.emplace_back(name, value);
        }
        {
            // Recorded before any reply is chosen or sent, so a client that has its answer can
            // rely on the request being in the list.
            std::lock_guard lock(mutex_);
            requests_.push_back(recorded);
            clientPorts_.insert(request.remote_port);
        }

        Reply reply = replyFor(recorded);
        // A stop during the delay turns the reply into a hang-up, so nothing more is sent while
        // the server closes.
        if (reply.delay.count() > 0 && !wait(reply.delay)) {
            reply.fault = Reply::Fault::hangUp;
        }
        if (reply.fault == Reply::Fault::never) {
            waitUntilStopped();
            reply.fault = Reply::Fault::hangUp;
        }
        if (reply.fault != Reply::Fault::none) {
            // A client that hung up before its request was read leaves no peer
            // port (-1): then there is no connection left to answer on.
            for (int fd :
                 request.remote_port > 0 ? connectionSockets(request.remote_port) : std::vector<int>{}) {
                if (reply.fault == Reply::Fault::garbage) {
                    sendAll(fd, reply.body);
                } else if (reply.fault == Reply::Fault::cutOff || reply.fault == Reply::Fault::stall) {
                    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " OK\r\n";
                    for (const auto& [name, value] : reply.headers) {
                        head += name + ": " + value + "\r\n";
                    }
                    // Announces the full size whatever is sent. For a body of 7 bytes and
                    // `sentBytes` 3, the client reads "Content-Length: 7" and receives 3 bytes. A
                    // `sentBytes` beyond the size sends the whole body.
                    head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n";
                    sendAll(fd, head + reply.body.substr(0, reply.sentBytes));
                }
                if (reply.fault == Reply::Fault::stall) {
                    waitUntilStopped();
                }
                ::shutdown(fd, SHUT_RDWR);
            }
            // httplib may still try to write its own response after this, but the socket is
            // already shut down, so none of it reaches the client. The descriptor stays httplib's
            // to close.
            return;
        }
        response.status = reply.status;
        // The response's headers allow repeated names, so a reply can carry several headers of the
        // same name.
        for (auto& [name, value] : reply.headers) {
            response.headers.emplace(name, value);
        }
        response.body = std::move(reply.body);
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    // Guards `stopping_`, `routes_`, `requests_` and `clientPorts_`, and is the mutex `wake_`
    // waits on.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    // Keyed by method and path. A vector rather than a map, because the order of registration
    // decides between patterns.
    std::vector<std::pair<std::pair<std::string, std::string>, Route>> routes_;
    std::vector<RecordedRequest> requests_;
    std::set<int> clientPorts_;
};

// `port_` is read from `impl_`, so `impl_` has to stay declared before it.
StandInServer::StandInServer() : impl_(std::make_unique<Impl>()), port_(impl_->port()) {}

StandInServer::~StandInServer() = default;

std::string StandInServer::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string StandInServer::url(std::string_view path) const {
    return url() + std::string(path);
}

StandInServer& StandInServer::on(std::string method, std::string path, Reply reply) {
    return on(std::move(method), std::move(path), std::vector<Reply>{std::move(reply)});
}

StandInServer& StandInServer::on(std::string method, std::string path, std::vector<Reply> replies) {
    // Rejected here, on the test's own thread, because replyFor() counts on a last reply to
    // repeat.
    if (replies.empty()) {
        throw std::invalid_argument("A stand-in route needs at least one reply.");
    }
    impl_->setRoute(std::move(method), std::move(path),
                    Route{.replies = std::move(replies), .next = 0, .handler = {}});
    return *this;
}

StandInServer& StandInServer::on(std::string method, std::string path, ReplyHandler handler) {
    impl_->setRoute(std::move(method), std::move(path),
                    Route{.replies = {}, .next = 0, .handler = std::move(handler)});
    return *this;
}

std::vector<RecordedRequest> StandInServer::requests() const {
    return impl_->requests();
}

std::vector<RecordedRequest> StandInServer::requests(std::string_view method, std::string_view path) const {
    auto all = impl_->requests();
    std::erase_if(all, [&](const RecordedRequest& r) { return r.method != method || r.path != path; });
    return all;
}

std::size_t StandInServer::requestCount() const {
    return impl_->requests().size();
}

RecordedRequest StandInServer::lastRequest() const {
    auto all = impl_->requests();
    if (all.empty()) {
        // Marks the test as failed without ending it; the caller goes on with an empty request
        // instead of reading from an empty list.
        ADD_FAILURE() << "The stand-in server received no request.";
        return {};
    }
    return all.back();
}

void StandInServer::clearRequests() {
    impl_->clearRequests();
}

std::size_t StandInServer::connections() const {
    return impl_->connections();
}

class RawListener::Impl {
  public:
    // The port is left at 0 in the address, so the system picks a free one and getsockname() reads
    // it back. The thread starts last, once the socket listens.
    explicit Impl(RawAnswer answer) : answer_(std::move(answer)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("The raw listener could not listen on 127.0.0.1.");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
    }

    // The thread polls and accepts on `listener_`, so the socket is closed only after the join.
    ~Impl() {
        thread_.request_stop();
        thread_.join();
        ::close(listener_);
    }

    int port() const { return port_; }

    std::vector<std::string> heads() const {
        std::lock_guard lock(mutex_);
        return heads_;
    }

  private:
    // Waits until `fd` can be read; false when the listener is stopping.
    static bool readable(int fd, const std::stop_token& stop) {
        // Polls in steps of 20 ms, so a stop is noticed within about that time even when no data
        // comes. A closed or broken connection also counts as readable; the recv() that follows
        // then reports it.
        while (!stop.stop_requested()) {
            pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
            if (::poll(&entry, 1, 20) > 0) {
                return true;
            }
        }
        return false;
    }

    // Serves one connection at a time: reads until one request is complete, records its head,
    // answers and closes. Other clients wait in the listen queue meanwhile.
    void serve(std::stop_token stop) {
        while (readable(listener_, stop)) {
            int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                continue;
            }
            std::string pending;
            char buffer[4096];
            bool answered = false;
            while (!answered && readable(connection, stop)) {
                auto got = ::recv(connection, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    break;
                }
                pending.append(buffer, static_cast<std::size_t>(got));
                // A head may arrive in several pieces, so the blank line is searched for in
                // everything received so far.
                for (auto end = pending.find("\r\n\r\n"); end != std::string::npos;
                     end = pending.find("\r\n\r\n")) {
                    std::string head = pending.substr(0, end + 4);
                    std::size_t length = 0;
                    auto lower = base::toLowerAscii(head);
                    if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
                        // 17 is the length of "\r\ncontent-length:", so "Content-Length: 5" leaves
                        // " 5" and what follows, which std::stoul reads as 5. The search runs on
                        // the lower-case copy and the number is taken from the original at the
                        // same position. Without the header the length stays 0 and the request is
                        // complete at its blank line.
                        length = std::stoul(head.substr(at + 17));
                    }
                    // Leaves only the inner loop, so reading goes on until the body is in. Closing
                    // a socket with unread data can send a reset, which would spoil an orderly
                    // close.
                    if (pending.size() < end + 4 + length) {
                        break;
                    }
                    pending.erase(0, end + 4 + length);
                    {
                        // Stored before the answer goes out, so a client that has received it can
                        // rely on the head being in heads(). The body is read but not kept.
                        std::lock_guard lock(mutex_);
                        heads_.push_back(head);
                    }
                    // One request per connection keeps this loop simple: the next client never waits on this
                    // one.
                    answer(connection, stop);
                    answered = true;
                    break;
                }
            }
            if (answer_.reset) {
                // A zero linger time makes close() abort the connection with a reset.
                linger abort{.l_onoff = 1, .l_linger = 0};
                ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            } else {
                ::shutdown(connection, SHUT_RDWR);
            }
            ::close(connection);
        }
    }

    void answer(int connection, const std::stop_token& stop) {
        if (answer_.pausePerByte.count() == 0) {
            sendAll(connection, answer_.bytes);
            return;
        }
        // Nothing else uses this mutex; the condition variable needs one to wait on. It serves as
        // a sleep that a stop request can interrupt.
        std::mutex mutex;
        std::condition_variable_any paused;
        for (char byte : answer_.bytes) {
            std::unique_lock lock(mutex);
            // The predicate is always false, so the wait ends only by time or by a stop, and the
            // stop is checked separately. The pause comes before every byte, the first included: 5
            // bytes at 20 ms take at least 100 ms.
            if (paused.wait_for(lock, stop, answer_.pausePerByte, [] { return false; }) ||
                stop.stop_requested() || ::send(connection, &byte, 1, MSG_NOSIGNAL) != 1) {
                return;
            }
        }
    }

    // Not changed after construction, so the thread reads it without the mutex; `heads_` is what
    // `mutex_` guards.
    RawAnswer answer_;

    int listener_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> heads_;
    std::jthread thread_;
};

RawListener::RawListener(RawAnswer answer) : impl_(std::make_unique<Impl>(std::move(answer))) {}

RawListener::~RawListener() = default;

std::string RawListener::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(impl_->port()) + std::string(path);
}

std::vector<std::string> RawListener::heads() const {
    return impl_->heads();
}

}  // namespace mirelda::testing
