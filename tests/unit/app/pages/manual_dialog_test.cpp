/*
 * Tests the manual-entry operations behind the dialog by calling them through the bridge, by name
 * and with JSON arguments, as manual.open, manual.save and manual.delete. The fixture gives a test
 * a migrated database, a clock fixed on 10 March 2025, and settings for Paris time and the ticket
 * project QWTR. Results are checked both in the JSON answer and in the events table. Two kinds of
 * refusal are kept apart: wrong field values come back as a normal answer with errors, while badly
 * shaped arguments and failed writes throw.
 */
#include "app/pages/manual_dialog.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "app/bridge.h"
#include "app/runtime_context.h"
#include "base/clock.h"
#include "base/time.h"
#include "store/migrations.h"
#include "support/temp_dir.h"

using namespace mirelda;
using app::Json;

namespace {

class ManualDialogTest : public ::testing::Test {
  protected:
    // The config member is not in this list but is still built between clock and context, because
    // members are built in declaration order. The database is therefore opened after the temporary
    // directory exists.
    ManualDialogTest()
        : clock(base::fromDbTime("2025-03-10 08:05:00")),
          context(new app::RuntimeContext{.db = store::openDatabase(),
                                          .settings = app::SettingsHolder(store::SettingsMap{
                                              {"timezone", "Europe/Paris"}, {"jira.project_keys", "QWTR"}}),
                                          .jobs = {},
                                          .refresh = [] {},
                                          .settingsSaved = [] {},
                                          .autoCollect = {}}) {
        // The tables must exist before an operation or count() runs, since both query events.
        store::runMigrations(context->db);
        // The operations fetch the context through this callback when they need it. It captures
        // the fixture, so the bridge must not be used once the context is gone.
        app::registerManualEntryOperations(bridge, [this]() -> app::RuntimeContext& { return *context; });
    }

    // Turns a thrown failure into its message so that tests can compare plain strings. An
    // operation that returns normally gives "(accepted)", which matches no expected message. An
    // answer holding field errors also counts as accepted here, because nothing is thrown.
    std::string failureOf(std::string_view operation, const Json& args) {
        try {
            bridge.call(operation, args);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(accepted)";
    }

    // Reads the table directly rather than through the bridge. COUNT(*) yields one row with an
    // integer even on an empty table, so the first row and the dereference are valid.
    std::int64_t count() {
        return *store::integerOf(context->db.select("SELECT COUNT(*) AS n FROM events")[0]["n"]);
    }

    // Keep this order: destruction runs in reverse, so the bridge goes first, then the context
    // with its open database, then the directory.
    base::FixedClock clock;
    mirelda::testing::TempConfigDir config;
    std::unique_ptr<app::RuntimeContext> context;
    app::Bridge bridge;
};

// Lets no file of this process grow beyond what the database's files hold now, as when the disk has
// just filled up. SIGXFSZ is ignored, so a write that would grow a file fails with an error.
class FullDisk {
  public:
    // The limit applies to each file separately, and is the larger of the two sizes. With a main
    // file of 4096 bytes and a write-ahead log of 90000, the limit is 90000.
    explicit FullDisk(const std::filesystem::path& db) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // Must come before the limit is lowered: the default action of SIGXFSZ ends the process,
        // and the test run with it.
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        std::uintmax_t largest = 0;
        for (const char* suffix : {"", "-wal"}) {
            std::error_code ec;
            auto size = std::filesystem::file_size(db.string() + suffix, ec);
            // A file that cannot be measured, such as a log that does not exist, leaves the
            // largest size as it was.
            largest = ec ? largest : std::max(largest, size);
        }
        // The hard limit stays as it was, because an unprivileged process could not raise it again
        // and the destructor could not restore the soft one.
        rlimit limit{.rlim_cur = largest, .rlim_max = saved_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;
    ~FullDisk() {
        // The limit is lifted before the signal handler returns, the reverse of the constructor,
        // so no write meets the limit with the default action in place.
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

  private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

// A valid entry with the optional end and text left out. Tests copy it and change what they are
// about. Its day is a Friday before the fixed today, so it is not refused as future.
const Json call = {
    {"kind", "call"}, {"title", "Call avec Quenor"}, {"date", "2025-03-07"}, {"start", "09:00"}};

}  // namespace

TEST_F(ManualDialogTest, OpensWithTodayAndTheProposedStartOfThePagesDay) {
    auto today = bridge.call("manual.open", Json{{"day", "2025-03-10"}});
    EXPECT_EQ(today["today"], "2025-03-10");
    EXPECT_EQ(today["start"], "09:05");  // 08:05 UTC in Paris
    // For a day other than today the current time means nothing, so an empty day proposes 09:00.
    EXPECT_EQ(bridge.call("manual.open", Json{{"day", "2025-03-07"}})["start"], "09:00");
    EXPECT_EQ(bridge.call("manual.open", Json::object())["start"], "09:05");
    // The argument is called "day" here, although the entry field of manual.save is "date".
    EXPECT_EQ(failureOf("manual.open", Json{{"date", "2025-03-07"}}),
              "manual.open has no argument \"date\".");
}

TEST_F(ManualDialogTest, TheFormHasEveryControlLabelAndText) {
    std::string form = bridge.call("manual.open", Json::object())["form"];
    // Each piece is looked for on its own, so their order in the form is not checked. The hint is
    // one piece written as two adjacent literals; a comma between them would split it. Its example
    // key QWTR-123 follows the project key in the fixture's settings.
    for (
        const char* piece : {
            R"(<form id="manual-form")",
            R"(<legend>Type</legend>)",
            R"(id="manual-kind-call" type="radio" name="kind" value="call" checked)",
            R"(Call / <span lang="fr">réunion</span>)",
            R"(id="manual-kind-note" type="radio" name="kind" value="note")",
            R"(<label for="manual-name">Name</label>)",
            R"(placeholder="Call avec Quenor")",
            R"(data-placeholder-call="Call avec Quenor" data-placeholder-note="Préparation de la démo client")",
            R"(<label for="manual-date">Day</label>)",
            R"(id="manual-date" name="date" type="date" required)",
            R"(<label for="manual-start">Start</label>)",
            R"(id="manual-start" name="start" type="time" required)",
            R"(<label for="manual-end">End (optional)</label>)",
            R"(<label for="manual-text">Text (optional)</label>)",
            R"(rows="4" placeholder="What it was about")",
            R"(id="manual-ticket-hint" class="hint" hidden="">Optional: mention a ticket key (e.g. QWTR-123) to show )"
            R"(the note next to that ticket.</p>)",
            R"(id="manual-error")",
            R"(id="manual-delete" type="button" class="danger" hidden="">Delete</button>)",
            R"(id="manual-cancel" type="button">Cancel</button>)",
            R"(id="manual-save" type="submit" class="primary">Save</button>)",
        }) {
        SCOPED_TRACE(piece);
        EXPECT_NE(form.find(piece), std::string::npos) << form;
    }
    EXPECT_EQ(form.find("<script"), std::string::npos);
    // This is a plain text search, so visible wording with a space before "on" would fail it as
    // well.
    EXPECT_EQ(form.find(" on"), std::string::npos);  // no inline handlers: the content policy forbids them
}

TEST_F(ManualDialogTest, SavesAddsThenUpdatesThenDeletes) {
    auto added = bridge.call("manual.save", call);
    ASSERT_TRUE(added.contains("id"));
    std::int64_t id = added["id"];
    EXPECT_EQ(count(), 1);

    // Title, day and start stay those of the added entry. The id is what turns the save into an
    // update.
    Json edited = call;
    edited["id"] = id;
    edited["kind"] = "note";
    edited["text"] = "about qwtr-5";
    edited["end"] = "09:30";
    // The comparison covers the whole answer, so an update must not return an id as an addition
    // does.
    EXPECT_EQ(bridge.call("manual.save", edited), (Json{{"changed", true}}));
    auto rows = context->db.select("SELECT type, detail, ref, ended_at FROM events WHERE id = ?", {id});
    EXPECT_EQ(store::textOf(rows[0]["type"]), "note");
    // The key is found in the text despite its lower case and is stored in upper case.
    EXPECT_EQ(store::textOf(rows[0]["ref"]), "QWTR-5");
    // 09:30 in Paris is 08:30 UTC in winter; the column holds UTC.
    EXPECT_EQ(store::textOf(rows[0]["ended_at"]), "2025-03-07 08:30:00");

    EXPECT_EQ(bridge.call("manual.delete", Json{{"id", id}}), (Json{{"deleted", true}}));
    EXPECT_EQ(count(), 0);
    // Gone meanwhile: nothing to report, the dialog just closes.
    EXPECT_EQ(bridge.call("manual.save", edited), (Json{{"changed", false}}));
    EXPECT_EQ(bridge.call("manual.delete", Json{{"id", id}}), (Json{{"deleted", false}}));
}

TEST_F(ManualDialogTest, ARefusedEntryAnswersWithItsFieldsAndWritesNothing) {
    // Three fields are wrong at once: a name of blanks, a day one past the fixed today, and an end
    // before the 09:00 start. All three must be reported together, in this order.
    Json wrong = call;
    wrong["title"] = "  ";
    wrong["date"] = "2025-03-11";
    wrong["end"] = "08:00";
    EXPECT_EQ(bridge.call("manual.save", wrong),
              (Json{{"errors",
                     {{{"field", "title"}, {"message", "The name is required."}},
                      {{"field", "date"}, {"message", "The day cannot be in the future."}},
                      {{"field", "end"}, {"message", "The end must be after the start."}}}}}));
    EXPECT_EQ(count(), 0);
}

// The dialog shows the bridge's failure in its error area: on a full disk that is the sentence naming
// the file and what to do, and the entries saved before are kept.
TEST_F(ManualDialogTest, ASaveOnAFullDiskSaysSoAndKeepsTheEarlierEntries) {
    ASSERT_TRUE(bridge.call("manual.save", call).contains("id"));
    Json longer = call;
    // Long enough that storing it needs more room than the files have under the limit.
    longer["text"] = std::string(4000, 'n');
    std::string failure;
    {
        // The limit covers the whole process, so it lives in this block and is gone before the
        // checks below run.
        FullDisk full(context->db.path());
        failure = failureOf("manual.save", longer);
    }
    EXPECT_EQ(failure,
              "Cannot write to " + context->db.path().string() +
                  ": the file has reached the size limit set for this program (ulimit -f). Raise the "
                  "limit and try again.");
    EXPECT_EQ(count(), 1);
    // SQLite answers a single row "ok" when it finds no damage, so the failed write left the file
    // consistent.
    EXPECT_EQ(store::textOf(context->db.select("PRAGMA integrity_check")[0]["integrity_check"]), "ok");
}

TEST_F(ManualDialogTest, RefusesArgumentsOfTheWrongShape) {
    struct Case {
        const char* name;
        const char* operation;
        Json args;
        const char* failure;
    };
    // Each variant differs from the valid entry in one point, so the message can come from that
    // point alone.
    Json noKind = call;
    noKind.erase("kind");
    Json textId = call;
    // A number written as text is refused, not converted.
    textId["id"] = "1";
    Json extra = call;
    extra["source"] = "github";
    const Case cases[] = {
        {"a missing kind", "manual.save", noKind, "The argument \"kind\" of manual.save must be a text."},
        {"an id that is a text", "manual.save", textId,
         "The argument \"id\" of manual.save must be a whole number."},
        {"an unknown argument", "manual.save", extra, "manual.save has no argument \"source\"."},
        {"a delete without id", "manual.delete", Json::object(),
         "The argument \"id\" of manual.delete must be a whole number."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf(c.operation, c.args), c.failure);
    }
    EXPECT_EQ(count(), 0);
}
