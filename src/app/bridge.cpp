/*
 * Carries calls from the page to registered handlers and turns their failures into rejections the
 * page can sort by kind. A message is parsed, its operation looked up by name, and the handler run
 * on a worker thread of its own, which hands the outcome to the callback. Handlers can read their
 * input through Arguments, which checks types and remembers the names asked for. One mutex guards
 * the handler table, the worker list and the stopping flag; it is not held while a handler or a
 * worker's callback runs.
 */
#include "app/bridge.h"

#include <algorithm>

#include "app/job_lock.h"
#include "base/errors.h"
#include "base/json_text.h"
#include "net/http_client.h"
#include "net/http_service.h"
#include "sources/ics_recurrence.h"
#include "sources/microsoft_sign_in.h"
#include "sources/rate_limited.h"
#include "store/database.h"

namespace mirelda::app {

using base::errorMessage;

std::string_view errorKindName(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::refused:
            return "refused";
        case ErrorKind::input:
            return "input";
        case ErrorKind::network:
            return "network";
        case ErrorKind::storage:
            return "storage";
        case ErrorKind::busy:
            return "busy";
        case ErrorKind::cancelled:
            return "cancelled";
        case ErrorKind::internal:
            break;
    }
    return "internal";
}

// Rethrows the failure to sort it by type. The first matching catch wins, so a type derived from
// another one listed here must stand above its base. Anything unlisted, or a null pointer, is
// internal.
ErrorKind errorKindOf(const std::exception_ptr& failure) {
    if (!failure) {
        return ErrorKind::internal;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const BridgeRefusal&) {
        return ErrorKind::refused;
    } catch (const base::UsageError&) {
        return ErrorKind::input;
    } catch (const net::HttpError&) {
        return ErrorKind::network;
    } catch (const net::NetworkError&) {
        return ErrorKind::network;
    } catch (const sources::RateLimited&) {
        return ErrorKind::network;
    } catch (const store::DatabaseError&) {
        return ErrorKind::storage;
    } catch (const JobBusy&) {
        return ErrorKind::busy;
    } catch (const net::RequestCancelled&) {
        return ErrorKind::cancelled;
    } catch (const sources::SignInCancelled&) {
        return ErrorKind::cancelled;
    } catch (const sources::recurrence::ExpansionStopped&) {
        return ErrorKind::cancelled;
    } catch (...) {
        return ErrorKind::internal;
    }
}

namespace {

// Needs a non-null failure, since rethrowing a null one is undefined; dispatch calls it with the
// exception it has just caught.
std::optional<std::string> fieldOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const FieldError& refused) {
        return refused.argument();
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

std::string rejectionText(const Bridge::Outcome& outcome) {
    Json text{{"kind", errorKindName(outcome.kind)}, {"message", outcome.error}};
    if (outcome.field) {
        text["field"] = *outcome.field;
    }
    // A message may quote a file name or a server's text that is not UTF-8: those bytes are replaced
    // rather than lose the whole rejection.
    return text.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Null arguments count as none given, while a list or a bare value is refused at once.
Arguments::Arguments(std::string_view operation, const Json& args) : operation_(operation), args_(args) {
    if (!args_.is_object() && !args_.is_null()) {
        throw BridgeRefusal("The arguments of " + operation_ + " must be an object.");
    }
}

// The name is noted before the lookup, so an optional argument that is absent is still known to
// finish(). A null member reads as absent: {"text": null} gives nothing from optionalText, and
// text() refuses it.
const Json* Arguments::find(std::string_view name) {
    read_.emplace_back(name);
    if (!args_.is_object()) {
        return nullptr;
    }
    auto it = args_.find(name);
    if (it == args_.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

// Throws on every path; the readers rely on this when they use the value right after their check.
void Arguments::refuse(std::string_view name, std::string_view expected) const {
    throw BridgeRefusal("The argument \"" + std::string(name) + "\" of " + operation_ + " must be " +
                        std::string(expected) + ".");
}

std::optional<std::string> Arguments::optionalText(std::string_view name) {
    const Json* value = find(name);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        refuse(name, "a text");
    }
    return value->get<std::string>();
}

std::string Arguments::text(std::string_view name) {
    auto value = optionalText(name);
    if (!value) {
        refuse(name, "a text");
    }
    return *value;
}

std::optional<std::int64_t> Arguments::optionalInteger(std::string_view name) {
    const Json* value = find(name);
    if (!value) {
        return std::nullopt;
    }
    // The page's numbers are doubles; a whole one is accepted as an integer.
    if (value->is_number_integer()) {
        return value->get<std::int64_t>();
    }
    if (value->is_number_float()) {
        double d = value->get<double>();
        if (d == static_cast<double>(static_cast<std::int64_t>(d)) && d >= -9.0e15 && d <= 9.0e15) {
            return static_cast<std::int64_t>(d);
        }
    }
    // Texts, booleans and fractions end here: 2.5 is cut to 2, which no longer equals it, whereas
    // 2.0 is returned as 2.
    refuse(name, "a whole number");
}

std::int64_t Arguments::integer(std::string_view name) {
    auto value = optionalInteger(name);
    if (!value) {
        refuse(name, "a whole number");
    }
    return *value;
}

// There is no default: a missing or null flag is refused like one of the wrong type.
bool Arguments::flag(std::string_view name) {
    const Json* value = find(name);
    if (!value || !value->is_boolean()) {
        refuse(name, "true or false");
    }
    return value->get<bool>();
}

// An empty list is accepted, but a single item that is not a text refuses the whole list.
std::vector<std::string> Arguments::texts(std::string_view name) {
    const Json* value = find(name);
    if (!value || !value->is_array()) {
        refuse(name, "a list of texts");
    }
    std::vector<std::string> out;
    for (const auto& item : *value) {
        if (!item.is_string()) {
            refuse(name, "a list of texts");
        }
        out.push_back(item.get<std::string>());
    }
    return out;
}

// Must come after every read, optional ones included, because a name not asked for yet is refused
// as unknown. A misspelt name is refused even when its value is null.
void Arguments::finish() const {
    if (!args_.is_object()) {
        return;
    }
    for (const auto& [key, value] : args_.items()) {
        if (std::find(read_.begin(), read_.end(), key) == read_.end()) {
            throw BridgeRefusal(operation_ + " has no argument \"" + key + "\".");
        }
    }
}

Bridge::~Bridge() {
    // The workers are moved out under the lock and joined without it, since each one needs the
    // mutex to mark itself finished; joining while holding it would deadlock. Swapping a std::list
    // keeps its elements in place, so the reference each thread holds to its worker stays valid.
    std::list<Worker> workers;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        workers.swap(workers_);
    }
    // Every worker is asked to stop before the first join, so they wind down together and not one
    // after another.
    for (auto& worker : workers) {
        worker.thread.request_stop();
    }
    // The jthreads join as the list goes.
}

void Bridge::add(std::string name, Handler handler) {
    std::lock_guard lock(mutex_);
    // emplace leaves an existing entry alone, so the first handler stays registered when a second
    // one throws.
    if (!handlers_.emplace(std::move(name), std::move(handler)).second) {
        throw std::logic_error("A bridge operation is registered twice");
    }
}

bool Bridge::has(std::string_view name) const {
    std::lock_guard lock(mutex_);
    return handlers_.find(name) != handlers_.end();
}

Json Bridge::call(std::string_view name, const Json& args, std::stop_token stop) const {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        auto it = handlers_.find(name);
        if (it == handlers_.end()) {
            throw BridgeRefusal("Unknown operation \"" + std::string(name) + "\".");
        }
        // The handler is copied so that it runs without the mutex: a slow one doesn't hold up
        // other calls, and it may call the bridge itself.
        handler = it->second;
    }
    return handler(args, stop);
}

void Bridge::reapFinished() {
    // Called with mutex_ held. Finished workers have left their function; joining them is immediate.
    workers_.remove_if([](const Worker& worker) { return worker.finished; });
}

void Bridge::dispatch(std::string name, Json args, std::function<void(Outcome)> done) {
    std::lock_guard lock(mutex_);
    // Once the bridge is being destroyed, a call is dropped and its callback never runs.
    if (stopping_) {
        return;
    }
    reapFinished();
    // The thread keeps a reference to this element, which needs a container that doesn't move its
    // elements. The mutex is held until the thread is assigned, so the worker can't be marked
    // finished and reaped before that.
    auto& worker = workers_.emplace_back();
    worker.thread = std::jthread([this, &worker, name = std::move(name), args = std::move(args),
                                  done = std::move(done)](std::stop_token stop) {
        Outcome outcome;
        try {
            outcome.value = call(name, args, stop);
            outcome.ok = true;
        } catch (...) {
            auto failure = std::current_exception();
            outcome.error = errorMessage(failure);
            outcome.kind = errorKindOf(failure);
            outcome.field = fieldOf(failure);
        }
        // The callback runs on the worker's thread and must not throw, as an exception leaving a
        // thread ends the program. The finished mark comes after it, so a worker still in its
        // callback is not reaped.
        done(std::move(outcome));
        std::lock_guard finishedLock(mutex_);
        worker.finished = true;
    });
}

void Bridge::dispatchMessage(const std::string& messageJson, std::function<void(Outcome)> done) {
    Json message;
    try {
        message = base::parseJson(messageJson);
    } catch (const base::JsonTooDeep&) {
        // Nesting that is too deep is treated as unreadable JSON, so both get the same refusal
        // below.
        message = Json::value_t::discarded;
    }
    if (message.is_discarded() || !message.is_object() || !message.contains("operation") ||
        !message["operation"].is_string()) {
        // This refusal is delivered on the caller's own thread before the function returns, unlike
        // the outcomes of dispatched calls.
        done(Outcome{.ok = false,
                     .value = {},
                     .error = "The page sent a call the program cannot read.",
                     .kind = ErrorKind::refused,
                     .field = std::nullopt});
        return;
    }
    std::string name = message["operation"].get<std::string>();
    Json args = message.contains("args") ? message["args"] : Json::object();
    dispatch(std::move(name), std::move(args), std::move(done));
}

}  // namespace mirelda::app
