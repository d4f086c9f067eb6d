#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace mirelda::app {

using Json = nlohmann::json;

// A call the page may not make: an unknown operation or arguments of the wrong shape.
class BridgeRefusal : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The arguments of one call, read by name. Every read checks the kind of the value; `finish` refuses
// names the operation does not know, so a typo in the page fails loudly instead of being ignored.
class Arguments {
  public:
    Arguments(std::string_view operation, const Json& args);

    std::string text(std::string_view name);
    std::optional<std::string> optionalText(std::string_view name);
    std::int64_t integer(std::string_view name);
    std::optional<std::int64_t> optionalInteger(std::string_view name);
    bool flag(std::string_view name);
    std::vector<std::string> texts(std::string_view name);
    // Call once every argument was read.
    void finish() const;

  private:
    const Json* find(std::string_view name);
    [[noreturn]] void refuse(std::string_view name, std::string_view expected) const;

    std::string operation_;
    const Json& args_;
    std::vector<std::string> read_;
};

// Pushes an event to the page: `event` names it, `payload` is handed to the page's listener as is.
// Callable from any thread; the host delivers it on the window's thread.
using PagePush = std::function<void(const std::string& event, const Json& payload)>;

// The table of what the page may ask of the program: operation name -> handler. Handlers run on a
// worker thread of their own and may block (database, network); their failure's message becomes the
// page's rejection.
class Bridge {
  public:
    using Handler = std::function<Json(const Json& args, std::stop_token stop)>;
    // The outcome of one call: the value, or the failure's message.
    // NOLINTNEXTLINE(bugprone-exception-escape): its moves are nlohmann::json's, which do not throw.
    struct Outcome {
        bool ok = false;
        Json value;
        std::string error;
    };

    Bridge() = default;
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;
    // Stops and waits for the calls still running.
    ~Bridge();

    // Adds an operation; a name that is already taken is a programming error (std::logic_error).
    void add(std::string name, Handler handler);
    bool has(std::string_view name) const;

    // Runs the call on the calling thread: the result, or the handler's failure thrown. An unknown
    // operation throws BridgeRefusal.
    Json call(std::string_view name, const Json& args, std::stop_token stop = {}) const;

    // Runs the call on a worker thread and hands its outcome to `done` on that thread.
    void dispatch(std::string name, Json args, std::function<void(Outcome)> done);

    // The call carried by one message of the page, {"operation": name, "args": {...}}: decoded,
    // dispatched, and answered through `done`. A message of another shape is refused.
    void dispatchMessage(const std::string& messageJson, std::function<void(Outcome)> done);

  private:
    void reapFinished();

    mutable std::mutex mutex_;
    std::map<std::string, Handler, std::less<>> handlers_;
    struct Worker {
        std::jthread thread;
        bool finished = false;
    };
    std::list<Worker> workers_;
    bool stopping_ = false;
};

}  // namespace mirelda::app
