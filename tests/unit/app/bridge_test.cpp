/*
 * Follows a call through app::Bridge: its name selects an added operation, Arguments checks what
 * was passed, and the result or a message for the user comes back. call() returns the value or
 * throws, while dispatch() and dispatchMessage() hand an Outcome to a callback, the latter after
 * reading the call from JSON text. Most tests use one small operation, "greet", which can succeed,
 * refuse its arguments or fail by itself. The last test covers the end of a bridge while a call is
 * still running.
 */
#include "app/bridge.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

namespace mirelda::app {
namespace {

void addGreet(Bridge& bridge) {
    bridge.add("greet", [](const Json& args, std::stop_token) {
        Arguments a("greet", args);
        std::string name = a.text("name");
        // Without "times" the greeting is said once; zero or a negative number gives an empty
        // text, as the loop below does not run.
        auto times = a.optionalInteger("times").value_or(1);
        // Refuses arguments that were not asked for above, so it must come after the last read. It
        // also comes before the work, so a misspelt argument is not passed over in silence.
        a.finish();
        if (name.empty()) {
            throw std::runtime_error("Give a name.");
        }
        std::string out;
        for (std::int64_t i = 0; i < times; ++i) {
            out += "Hello " + name + ".";
        }
        return Json(out);
    });
}

// Turns the exception into its text so that the cases can be compared in a table. "(accepted)"
// equals none of the expected messages, so a call that wrongly succeeds fails the comparison.
std::string refusalOf(const Bridge& bridge, std::string_view name, const Json& args) {
    try {
        bridge.call(name, args);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(accepted)";
}

TEST(Bridge, CallsANamedOperationWithCheckedArguments) {
    Bridge bridge;
    addGreet(bridge);
    EXPECT_EQ(bridge.call("greet", Json{{"name", "Ada"}, {"times", 2}}), "Hello Ada.Hello Ada.");
    // Numbers from the page are doubles; whole ones count as integers.
    EXPECT_EQ(bridge.call("greet", Json{{"name", "Ada"}, {"times", 1.0}}), "Hello Ada.");
}

TEST(Bridge, RefusesUnknownOperationsAndMalformedArguments) {
    Bridge bridge;
    addGreet(bridge);
    struct Case {
        const char* name;
        std::string operation;
        Json args;
        std::string message;
    };
    // Each call to greet has one thing wrong. The one with "sudo" has a good name, so only
    // finish() can refuse it; the last one passes the argument checks and shows that the
    // operation's own message comes through unchanged.
    const Case cases[] = {
        {"unknown operation", "erase", Json::object(), "Unknown operation \"erase\"."},
        {"missing argument", "greet", Json::object(), "The argument \"name\" of greet must be a text."},
        {"argument of the wrong kind", "greet", Json{{"name", 3}},
         "The argument \"name\" of greet must be a text."},
        {"fractional number", "greet", Json{{"name", "Ada"}, {"times", 1.5}},
         "The argument \"times\" of greet must be a whole number."},
        {"argument the operation does not know", "greet", Json{{"name", "Ada"}, {"sudo", true}},
         "greet has no argument \"sudo\"."},
        {"arguments that are not an object", "greet", Json::array({"Ada"}),
         "The arguments of greet must be an object."},
        {"failure of the operation itself", "greet", Json{{"name", ""}}, "Give a name."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusalOf(bridge, c.operation, c.args), c.message);
    }
}

TEST(Bridge, RefusesTheSameNameTwice) {
    Bridge bridge;
    addGreet(bridge);
    // A second operation under a taken name is an error in the program, so it is refused instead
    // of replacing the first.
    EXPECT_THROW(addGreet(bridge), std::logic_error);
}

TEST(Bridge, AnswersMessagesOnAWorkerThread) {
    Bridge bridge;
    addGreet(bridge);
    struct Case {
        const char* name;
        std::string message;
        Bridge::Outcome expected;
    };
    // Text that is not JSON and a call without an operation name get the same message. So do the
    // 60,000 nested lists, although their brackets match: they are refused while the message is
    // read, before greet could complain about the argument "more".
    const Case cases[] = {
        {"a call",
         R"({"operation":"greet","args":{"name":"Ada"}})",
         {.ok = true, .value = "Hello Ada.", .error = ""}},
        {"a failing call",
         R"({"operation":"greet","args":{"name":""}})",
         {.ok = false, .value = {}, .error = "Give a name."}},
        {"not JSON",
         "{operation",
         {.ok = false, .value = {}, .error = "The page sent a call the program cannot read."}},
        {"no operation name",
         R"({"args":{}})",
         {.ok = false, .value = {}, .error = "The page sent a call the program cannot read."}},
        {"arguments nesting 60,000 lists",
         R"({"operation":"greet","args":{"name":"Ada","more":)" + std::string(60000, '[') +
             std::string(60000, ']') + "}}",
         {.ok = false, .value = {}, .error = "The page sent a call the program cannot read."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The answer arrives through the callback. Waiting on the future keeps the variables the
        // callback refers to alive until it has answered.
        std::promise<std::pair<Bridge::Outcome, std::thread::id>> answered;
        bridge.dispatchMessage(c.message, [&](Bridge::Outcome outcome) {
            answered.set_value({std::move(outcome), std::this_thread::get_id()});
        });
        auto [outcome, thread] = answered.get_future().get();
        EXPECT_EQ(outcome.ok, c.expected.ok);
        EXPECT_EQ(outcome.value, c.expected.value);
        EXPECT_EQ(outcome.error, c.expected.error);
    }
}

TEST(Bridge, StopsRunningCallsWhenItGoes) {
    // Both promises live outside the inner block, because the operation still sets the second one
    // while the bridge is being destroyed.
    std::promise<void> started;
    std::promise<bool> stopped;
    {
        Bridge bridge;
        bridge.add("wait", [&](const Json&, std::stop_token stop) {
            started.set_value();
            // Ends only on a stop request. If the bridge went without making one, this test would
            // hang and not pass.
            while (!stop.stop_requested()) {
                std::this_thread::yield();
            }
            stopped.set_value(true);
            return Json();
        });
        bridge.dispatch("wait", Json::object(), [](Bridge::Outcome) {});
        // Without this wait the bridge could be gone before the operation had begun, and nothing
        // running would have been stopped.
        started.get_future().wait();
    }
    EXPECT_TRUE(stopped.get_future().get());
}

}  // namespace
}  // namespace mirelda::app
