#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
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
#include <utility>
#include <vector>

#include "base/errors.h"

namespace mirelda::app {

using Json = nlohmann::json;

// A call the page may not make: an unknown operation or arguments of the wrong shape.
class BridgeRefusal : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Invalid input of the user in one argument of a call: the page shows the message at the field that
// argument comes from.
class FieldError : public base::UsageError {
  public:
    FieldError(std::string argument, const std::string& message)
        : base::UsageError(message), argument_(std::move(argument)) {}

    const std::string& argument() const { return argument_; }

  private:
    std::string argument_;
};

// What kind of failure a call met, so that the page can answer each as it should:
// - refused: the page asked for an operation or an argument that does not exist (BridgeRefusal), a
//   fault of the page rather than of the user;
// - input: the user's input was refused (base::UsageError);
// - network: a service answered with an error or could not be reached (net::HttpError, the transport's
//   failures, a rate limit);
// - storage: the database failed (store::DatabaseError);
// - busy: another job runs (JobBusy);
// - cancelled: a stop request ended the call;
// - internal: anything else.
enum class ErrorKind { refused, input, network, storage, busy, cancelled, internal };

// The kind's name as the page reads it: "refused", "input", "network", ...
std::string_view errorKindName(ErrorKind kind);

// The kind of a failure, by its type.
ErrorKind errorKindOf(const std::exception_ptr& failure);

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
// worker thread of their own and may block (database, network); their failure's message and kind
// become the page's rejection.
class Bridge {
  public:
    using Handler = std::function<Json(const Json& args, std::stop_token stop)>;
    // The outcome of one call: the value, or the failure's message and kind, with the argument whose
    // field the message belongs to when the failure names one (FieldError).
    // NOLINTNEXTLINE(bugprone-exception-escape): its moves are nlohmann::json's, which do not throw.
    struct Outcome {
        bool ok = false;
        Json value;
        std::string error;
        ErrorKind kind = ErrorKind::internal;
        std::optional<std::string> field;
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

// The text a failed call is rejected with: {"kind": errorKindName, "message": the error, "field": the
// argument, when named} as JSON, which the page reads back into an Error of that message and kind.
std::string rejectionText(const Bridge::Outcome& outcome);

}  // namespace mirelda::app
