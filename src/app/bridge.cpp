/*
 * Carries calls from the page to registered handlers and their results back. dispatchMessage
 * decodes a message, dispatch gives it a worker thread, and call finds and runs the handler, which
 * can read its input through Arguments. One mutex guards the handler table, the worker list and
 * the stopping flag; it is not held while a handler or `done` runs, so slow calls do not hold up
 * others.
 */
#include "app/bridge.h"

#include <algorithm>

#include "base/errors.h"
#include "base/json_text.h"

namespace mirelda::app {

using base::errorMessage;

// The JSON is kept by reference and must outlive this object. Null counts as no arguments at all.
Arguments::Arguments(std::string_view operation, const Json& args) : operation_(operation), args_(args) {
    if (!args_.is_object() && !args_.is_null()) {
        throw BridgeRefusal("The arguments of " + operation_ + " must be an object.");
    }
}

const Json* Arguments::find(std::string_view name) {
    // The name is noted even when the argument is absent or null, because finish() compares the
    // given keys with the names asked for.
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
        // 3.0 passes as 3 and 3.5 is refused. The limit of 9.0e15 lies just under 2^53, up to
        // which a double holds every whole number exactly.
        if (d == static_cast<double>(static_cast<std::int64_t>(d)) && d >= -9.0e15 && d <= 9.0e15) {
            return static_cast<std::int64_t>(d);
        }
    }
    refuse(name, "a whole number");
}

std::int64_t Arguments::integer(std::string_view name) {
    auto value = optionalInteger(name);
    if (!value) {
        refuse(name, "a whole number");
    }
    return *value;
}

bool Arguments::flag(std::string_view name) {
    const Json* value = find(name);
    if (!value || !value->is_boolean()) {
        refuse(name, "true or false");
    }
    return value->get<bool>();
}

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

void Arguments::finish() const {
    if (!args_.is_object()) {
        return;
    }
    // Works by comparison with the names read so far, so calling it before the last read would
    // refuse a valid argument.
    for (const auto& [key, value] : args_.items()) {
        if (std::find(read_.begin(), read_.end(), key) == read_.end()) {
            throw BridgeRefusal(operation_ + " has no argument \"" + key + "\".");
        }
    }
}

Bridge::~Bridge() {
    std::list<Worker> workers;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // The list is moved out so that the joins happen without the mutex. A worker needs that
        // mutex to finish, so joining under it would deadlock. Swapping keeps the list nodes, and
        // with them the Worker references held by the threads.
        workers.swap(workers_);
    }
    for (auto& worker : workers) {
        // All workers are asked to stop before the first join, so they wind down side by side
        // rather than one after another.
        worker.thread.request_stop();
    }
    // The jthreads join as the list goes.
}

void Bridge::add(std::string name, Handler handler) {
    std::lock_guard lock(mutex_);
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
        // The handler is copied and runs after the lock is released, so it may block or call the
        // bridge itself.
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
    // Once destruction has begun the call is dropped, and `done` is not called.
    if (stopping_) {
        return;
    }
    reapFinished();
    // The thread keeps a reference to its list element, which std::list leaves valid while others
    // come and go. The mutex stays held until worker.thread is assigned, so the new worker cannot
    // be marked finished and reaped before that.
    auto& worker = workers_.emplace_back();
    worker.thread = std::jthread([this, &worker, name = std::move(name), args = std::move(args),
                                  done = std::move(done)](std::stop_token stop) {
        Outcome outcome;
        try {
            outcome.value = call(name, args, stop);
            outcome.ok = true;
        } catch (...) {
            outcome.error = errorMessage(std::current_exception());
        }
        // This is outside the try block: an exception leaving `done` would end the program.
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
        // Too deep a nesting gets the same answer as text that is not JSON.
        message = Json::value_t::discarded;
    }
    // The order matters: contains() must come before operator[], which would add a missing member
    // to the object.
    if (message.is_discarded() || !message.is_object() || !message.contains("operation") ||
        !message["operation"].is_string()) {
        // This refusal is answered on the caller's thread, whereas a dispatched call answers on
        // its worker's.
        done(Outcome{.ok = false, .value = {}, .error = "The page sent a call the program cannot read."});
        return;
    }
    std::string name = message["operation"].get<std::string>();
    Json args = message.contains("args") ? message["args"] : Json::object();
    dispatch(std::move(name), std::move(args), std::move(done));
}

}  // namespace mirelda::app
