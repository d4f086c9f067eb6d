/*
 * Exercises a registry of named operations that a page calls with JSON arguments. A call goes
 * straight through and throws, or goes through a dispatch that hands an outcome to a callback. A
 * failure's exception type decides its kind, and the rejection text carries kind, message and
 * field back to the page. The greet operation serves as the example for argument checks, and small
 * operations that throw or wait cover the other paths.
 */
#include "app/bridge.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "app/job_lock.h"
#include "app/manual_entries.h"
#include "net/http_client.h"
#include "sources/ics_recurrence.h"
#include "sources/microsoft_sign_in.h"
#include "sources/rate_limited.h"
#include "store/migrations.h"

namespace mirelda::app {
namespace {

// Registers an operation that shows the order each one needs: read the arguments by name, call
// finish, then do the work.
void addGreet(Bridge& bridge) {
    bridge.add("greet", [](const Json& args, std::stop_token) {
        Arguments a("greet", args);
        std::string name = a.text("name");
        // An absent count gives 1, while one that is present but not whole is refused instead of
        // falling back to 1.
        auto times = a.optionalInteger("times").value_or(1);
        // Refuses arguments that were not read above, so it has to follow the last read. An
        // optional argument read after it would be refused as unknown whenever the page sent it.
        a.finish();
        // This is the operation's own failure, not a refusal by the argument checks. It reaches
        // the page as "internal", where a missing name gives "refused".
        if (name.empty()) {
            throw std::runtime_error("Give a name.");
        }
        std::string out;
        // A count of zero or less skips the loop and answers with an empty text.
        for (std::int64_t i = 0; i < times; ++i) {
            out += "Hello " + name + ".";
        }
        return Json(out);
    });
}

// Turns the exception into its message so that tables can compare texts. A call that passes gives
// "(accepted)", which matches no expected message and so shows up as a failed case.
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
    // The checks run in the order of the operation's reads. The "sudo" case gives a valid name so
    // that it gets as far as finish, and the empty name passes all the argument checks and fails
    // only in the operation. A missing name and a name of the wrong kind share one message.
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
    // A second registration throws instead of replacing the first, so two operations cannot
    // silently share a name.
    EXPECT_THROW(addGreet(bridge), std::logic_error);
}

TEST(Bridge, AnswersMessagesOnAWorkerThreadWithTheKindOfEachFailure) {
    Bridge bridge;
    addGreet(bridge);
    // These two operations always fail, one because of another job and one at a named field, to
    // show what the outcome keeps of each exception. The messages below send "collect" without any
    // args, which is accepted: the call gets as far as the operation.
    bridge.add("collect",
               [](const Json&, std::stop_token) -> Json { throw JobBusy(jobRefusal("backfill")); });
    bridge.add("import", [](const Json&, std::stop_token) -> Json {
        throw FieldError("path", "Paste the full path of database.sqlite.");
    });
    struct Case {
        const char* name;
        std::string message;
        Bridge::Outcome expected;
    };
    // The expected kind and field of the successful call are mere fillers, since they are compared
    // only for failures. The nested lists are balanced and would be valid JSON, so it is their
    // depth alone that gets them refused. Reading them by plain recursion could use up the
    // thread's stack.
    const Case cases[] = {
        {"a call",
         R"({"operation":"greet","args":{"name":"Ada"}})",
         {.ok = true,
          .value = "Hello Ada.",
          .error = "",
          .kind = ErrorKind::internal,
          .field = std::nullopt}},
        {"a failing call",
         R"({"operation":"greet","args":{"name":""}})",
         {.ok = false,
          .value = {},
          .error = "Give a name.",
          .kind = ErrorKind::internal,
          .field = std::nullopt}},
        {"another job running",
         R"({"operation":"collect"})",
         {.ok = false,
          .value = {},
          .error = "Wait for the backfill in progress to finish, then try again.",
          .kind = ErrorKind::busy,
          .field = std::nullopt}},
        {"input refused at its field",
         R"({"operation":"import","args":{}})",
         {.ok = false,
          .value = {},
          .error = "Paste the full path of database.sqlite.",
          .kind = ErrorKind::input,
          .field = "path"}},
        {"an unknown operation",
         R"({"operation":"erase","args":{}})",
         {.ok = false,
          .value = {},
          .error = "Unknown operation \"erase\".",
          .kind = ErrorKind::refused,
          .field = std::nullopt}},
        {"an argument the operation does not know",
         R"({"operation":"greet","args":{"name":"Ada","sudo":true}})",
         {.ok = false,
          .value = {},
          .error = "greet has no argument \"sudo\".",
          .kind = ErrorKind::refused,
          .field = std::nullopt}},
        {"not JSON",
         "{operation",
         {.ok = false,
          .value = {},
          .error = "The page sent a call the program cannot read.",
          .kind = ErrorKind::refused,
          .field = std::nullopt}},
        {"no operation name",
         R"({"args":{}})",
         {.ok = false,
          .value = {},
          .error = "The page sent a call the program cannot read.",
          .kind = ErrorKind::refused,
          .field = std::nullopt}},
        {"arguments nesting 60,000 lists",
         R"({"operation":"greet","args":{"name":"Ada","more":)" + std::string(60000, '[') +
             std::string(60000, ']') + "}}",
         {.ok = false,
          .value = {},
          .error = "The page sent a call the program cannot read.",
          .kind = ErrorKind::refused,
          .field = std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A promise can be fulfilled only once, so each case has its own.
        std::promise<std::pair<Bridge::Outcome, std::thread::id>> answered;
        bridge.dispatchMessage(c.message, [&](Bridge::Outcome outcome) {
            answered.set_value({std::move(outcome), std::this_thread::get_id()});
        });
        // Blocks until the callback has answered, which also keeps the promise it refers to alive
        // until then.
        auto [outcome, thread] = answered.get_future().get();
        EXPECT_EQ(outcome.ok, c.expected.ok);
        EXPECT_EQ(outcome.value, c.expected.value);
        EXPECT_EQ(outcome.error, c.expected.error);
        // Kind and field mean something only for a failure. The kinds are compared by name so that
        // a mismatch prints readable words.
        if (!c.expected.ok) {
            EXPECT_EQ(errorKindName(outcome.kind), errorKindName(c.expected.kind));
            EXPECT_EQ(outcome.field, c.expected.field);
        }
    }
}

// Only the exception's type matters here, and the messages are arbitrary. Several of these types
// are also runtime errors, JobBusy among them, so the specific types must be recognised before the
// general one, or they would all come out as "internal".
TEST(Bridge, TellsTheKindOfEachFailureByItsType) {
    net::HttpResponse refused{
        .status = 401, .headers = {}, .body = "bad credentials", .url = "https://api.github.com/user"};
    struct Case {
        const char* name;
        std::exception_ptr failure;
        std::string_view kind;
    };
    // The last two rows are the edges: a thrown int has no std::exception to catch, and an empty
    // pointer must not be rethrown, which the standard leaves undefined. Both have to come out as
    // "internal".
    const Case cases[] = {
        {"an operation the page does not know", std::make_exception_ptr(BridgeRefusal("Unknown operation.")),
         "refused"},
        {"input of the user", std::make_exception_ptr(base::UsageError("Pick a valid day.")), "input"},
        {"input refused at one field", std::make_exception_ptr(FieldError("delay", "Seconds per day...")),
         "input"},
        {"a manual entry refused field by field",
         std::make_exception_ptr(ManualEntryError(
             std::vector<FieldMessage>{{.field = "title", .message = "Give the entry a name."}})),
         "input"},
        {"a refused answer", std::make_exception_ptr(net::HttpError(refused)), "network"},
        {"no connection", std::make_exception_ptr(net::NetworkError("The request to host failed.")),
         "network"},
        {"no answer in time",
         std::make_exception_ptr(net::HttpTimeoutError("No answer from host after 30 s.")), "network"},
        {"a rate limit", std::make_exception_ptr(sources::RateLimited("GitHub", std::nullopt)), "network"},
        {"the database", std::make_exception_ptr(store::DatabaseError("The database is damaged.")),
         "storage"},
        {"a full disk", std::make_exception_ptr(store::DatabaseWriteError("The disk is full.")), "storage"},
        {"a database of a newer version", std::make_exception_ptr(store::NewerDatabaseError("Newer.")),
         "storage"},
        {"another job running", std::make_exception_ptr(JobBusy(jobRefusal("collection"))), "busy"},
        {"a request stopped", std::make_exception_ptr(net::RequestCancelled("The request was cancelled.")),
         "cancelled"},
        {"a sign-in cancelled", std::make_exception_ptr(sources::SignInCancelled()), "cancelled"},
        {"a calendar expansion stopped", std::make_exception_ptr(sources::recurrence::ExpansionStopped()),
         "cancelled"},
        {"any other error", std::make_exception_ptr(std::runtime_error("Mirelda has not started.")),
         "internal"},
        {"a fault of the program", std::make_exception_ptr(std::logic_error("registered twice")), "internal"},
        {"something that is no exception", std::make_exception_ptr(42), "internal"},
        {"nothing at all", std::exception_ptr(), "internal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorKindName(errorKindOf(c.failure)), c.kind);
    }
}

TEST(Bridge, ARejectionCarriesTheKindBesideThePlainMessage) {
    struct Case {
        const char* name;
        Bridge::Outcome outcome;
        Json text;
    };
    // The field appears in the text only when the outcome has one. In the last case the lone byte
    // E9 is not valid UTF-8, which JSON requires, so it is expected back as the replacement
    // character U+FFFD while the rest of the message stays intact.
    const Case cases[] = {
        {"a network failure",
         {.ok = false,
          .value = {},
          .error = "HTTP 401 from api.github.com: \"bad\" <credentials>",
          .kind = ErrorKind::network,
          .field = std::nullopt},
         {{"kind", "network"}, {"message", "HTTP 401 from api.github.com: \"bad\" <credentials>"}}},
        {"input refused at its field",
         {.ok = false,
          .value = {},
          .error = "No known variable found.",
          .kind = ErrorKind::input,
          .field = "text"},
         {{"kind", "input"}, {"message", "No known variable found."}, {"field", "text"}}},
        {"a message quoting bytes that are not UTF-8",
         {.ok = false,
          .value = {},
          .error = "Cannot open /tmp/caf\xe9.sqlite.",
          .kind = ErrorKind::storage,
          .field = std::nullopt},
         {{"kind", "storage"}, {"message", "Cannot open /tmp/caf\ufffd.sqlite."}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The text is parsed before comparing, so the order of keys and the way quotes are escaped
        // do not matter, but an extra or missing key does.
        EXPECT_EQ(Json::parse(rejectionText(c.outcome)), c.text);
    }
}

// The operation ends only when asked to stop, so the test passes only if the bridge makes that
// request as it goes out of scope. Without it the test would hang rather than report a failure.
TEST(Bridge, StopsRunningCallsWhenItGoes) {
    // Both promises are declared outside the block because the running operation refers to them
    // while the bridge is being destroyed.
    std::promise<void> started;
    std::promise<bool> stopped;
    {
        Bridge bridge;
        bridge.add("wait", [&](const Json&, std::stop_token stop) {
            started.set_value();
            while (!stop.stop_requested()) {
                std::this_thread::yield();
            }
            stopped.set_value(true);
            return Json();
        });
        // This has to return while the operation is still running; a direct call would loop here
        // forever.
        bridge.dispatch("wait", Json::object(), [](Bridge::Outcome) {});
        // Makes sure the operation is really running before the bridge goes, so that the stop
        // reaches a call in progress and not one that never began.
        started.get_future().wait();
    }
    EXPECT_TRUE(stopped.get_future().get());
}

}  // namespace
}  // namespace mirelda::app
