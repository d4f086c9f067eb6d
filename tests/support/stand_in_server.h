#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirelda::testing {

// A stand-in for a web service, on 127.0.0.1 at a free port, answering from its own threads with
// scripted replies and recording every request it receives, so a test checks what the program sent.
//
//     StandInServer server;
//     server.on("GET", "/user", Reply::json({{"login", "ada"}}));
//     server.on("GET", "/events", {Reply::empty(503), Reply::json(nlohmann::json::array())});  // in turn
//     server.on("GET", "/search/*", [](const RecordedRequest& r) { return Reply::json({{"q", r.param("q")}});
//     }); HttpClient client({.baseUrl = server.url()});
//     ...
//     EXPECT_EQ(server.requests("GET", "/events").at(0).param("page"), "2");
//
// Routes match the method and the path (without the query). A path pattern may hold "*" segments, each
// matching one segment of any text, and may end in "/**" to match everything below. An exact path wins
// over a pattern; among patterns the first registered wins. A request without a route gets
// 404 "No stand-in route for {METHOD} {path}".
//
// Replies can also misbehave: answer late (`after`), never answer (`never`), hang up without answering
// (`hangUp`), stop in the middle of the body (`cutOff`), go silent in the middle of the body (`stall`),
// or send bytes that are no HTTP at all
// (`garbage`). Waits end as soon as the server stops, so a test never waits on its stand-in at the end.

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string method{};
    // The path, percent-decoded, without the query.
    std::string path{};
    // The request target as sent: path and query, still encoded.
    std::string target{};
    // The query parameters in the order sent, decoded ("+" as a space).
    std::vector<std::pair<std::string, std::string>> query{};
    HeaderPairs headers{};
    std::string body{};
    // The client's port: requests with the same number came over the same connection.
    int connection = 0;

    // The first value of the header (any case of the name), or none.
    std::optional<std::string> header(std::string_view name) const;
    // The first value of the query parameter, or none.
    std::optional<std::string> param(std::string_view name) const;
    // Every value of the query parameter, in order.
    std::vector<std::string> params(std::string_view name) const;
    // The body parsed as JSON (null when it is not JSON).
    nlohmann::json json() const;
    // The body read as application/x-www-form-urlencoded fields.
    std::vector<std::pair<std::string, std::string>> form() const;
};

struct Reply {
    enum class Fault {
        none,
        // Closes the connection without answering.
        hangUp,
        // Sends the status line, the headers with the whole Content-Length, then only `sentBytes` of the
        // body, and closes the connection.
        cutOff,
        // Sends `body` as raw bytes instead of an HTTP answer and closes the connection.
        garbage,
        // Never answers; the connection stays open until the server stops.
        never,
        // Like cutOff, but then keeps the connection open, silent, until the server stops.
        stall,
    };

    int status = 200;
    HeaderPairs headers{};
    std::string body{};
    // Waited before answering.
    std::chrono::milliseconds delay{0};
    Fault fault = Fault::none;
    std::size_t sentBytes = 0;

    static Reply json(const nlohmann::json& value, int status = 200);
    static Reply text(std::string body, int status = 200,
                      std::string contentType = "text/plain; charset=utf-8");
    // A reply with that status and no body.
    static Reply empty(int status);
    static Reply redirect(std::string location, int status = 302);
    static Reply hangUp();
    static Reply cutOff(std::string body, std::size_t sentBytes);
    static Reply stall(std::string body, std::size_t sentBytes);
    static Reply garbage(std::string bytes);
    static Reply never();

    // Adds a header to the reply.
    Reply& with(std::string name, std::string value) &;
    Reply&& with(std::string name, std::string value) &&;
    // Answers after waiting `wait`.
    Reply& after(std::chrono::milliseconds wait) &;
    Reply&& after(std::chrono::milliseconds wait) &&;
};

using ReplyHandler = std::function<Reply(const RecordedRequest&)>;

class StandInServer {
  public:
    StandInServer();
    StandInServer(const StandInServer&) = delete;
    StandInServer& operator=(const StandInServer&) = delete;
    // Stops at once: open connections are shut and waiting replies give up.
    ~StandInServer();

    int port() const { return port_; }
    // "http://127.0.0.1:{port}", without a trailing slash.
    std::string url() const;
    // url() followed by the path ("/events").
    std::string url(std::string_view path) const;

    // Every request of the route gets this reply. Registering a route again replaces it.
    StandInServer& on(std::string method, std::string path, Reply reply);
    // The replies in turn, one per request; the last one repeats.
    StandInServer& on(std::string method, std::string path, std::vector<Reply> replies);
    // The handler computes the reply of each request (it runs on a server thread).
    StandInServer& on(std::string method, std::string path, ReplyHandler handler);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(std::string_view method, std::string_view path) const;
    std::size_t requestCount() const;
    // The latest request received; fails the test when none came.
    RecordedRequest lastRequest() const;
    void clearRequests();
    // How many client connections carried at least one request.
    std::size_t connections() const;

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

// What a RawListener sends back to each request, byte for byte.
struct RawAnswer {
    std::string bytes =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
        "Connection: close\r\n\r\n{}";
    // Greater than zero: the bytes go out one at a time with this pause between them, as from a
    // server at the end of a very slow line.
    std::chrono::milliseconds pausePerByte{0};
    // Ends the connection with a reset (RST) instead of an orderly close once the bytes are sent.
    bool reset = false;
};

// A listener on 127.0.0.1 that records each request's head (request line and header lines) byte for byte
// and answers with `answer` (200 "{}" by default), closing the connection after each request. For what a
// parsing server hides, such as a header sent with an empty value, and for faults below HTTP.
class RawListener {
  public:
    explicit RawListener(RawAnswer answer = {});
    RawListener(const RawListener&) = delete;
    RawListener& operator=(const RawListener&) = delete;
    ~RawListener();

    std::string url(std::string_view path = "") const;
    // The heads received so far, each ending with its blank line.
    std::vector<std::string> heads() const;

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace mirelda::testing
