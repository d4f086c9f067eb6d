/*
 * Runs `mirelda add` as a separate process and checks its exit code, its messages and the rows it
 * leaves in the events table. The fixture prepares a migrated database with a time zone and a
 * project key before each test; `add` then starts the binary on that folder and `events` reads
 * back what was stored. The tests cover times converted to UTC, the default day, and refused input
 * that must leave the table empty.
 */
#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/time.h"
#include "store/database.h"
#include "store/migrations.h"
#include "store/settings.h"
#include "support/run_mirelda.h"
#include "support/temp_dir.h"

using namespace mirelda;
namespace support = mirelda::testing;

namespace {

class AddCommandTest : public ::testing::Test {
  protected:
    // The folder `config` is a member, so it exists before this body runs. The migrations come
    // first because the settings need their table, and the database is closed before the binary
    // opens the same file.
    AddCommandTest() {
        auto db = store::openDatabase((config.path() / "mirelda.db").string());
        store::runMigrations(db);
        store::setSetting(db, "timezone", "Europe/Paris");
        store::setSetting(db, "jira.project_keys", "QWTR");
        db.close();
    }

    // Puts the global option ahead of the command and the arguments of the test after it.
    support::ProcessResult add(std::vector<std::string> args) {
        std::vector<std::string> all{"--config-dir", config.path().string(), "add"};
        all.insert(all.end(), args.begin(), args.end());
        return support::runProcess(MIRELDA_BINARY, all);
    }

    // Rows come in the order they were added, so a test can address them by index.
    std::vector<store::Row> events() {
        auto db = store::openDatabase((config.path() / "mirelda.db").string(), store::OpenMode::mustExist);
        auto rows = db.select(
            "SELECT source, type, title, detail, occurred_at, ended_at, ref FROM events ORDER BY id");
        db.close();
        return rows;
    }

    support::TempDir config;
};

}  // namespace

// Paris is one hour ahead of UTC in March and two in July, so 09:00 is stored as 08:00 and 14:00
// as 12:00. The call also covers a padded title and the --end=VALUE form, the note a ticket key in
// lower case.
TEST_F(AddCommandTest, AddsACallAndANoteReadInTheConfiguredZone) {
    auto call = add(
        {"call", "--title", " Call avec Quenor ", "--date", "2025-03-04", "--start", "09:00", "--end=10:30"});
    EXPECT_EQ(call.exitCode, 0) << call.err;
    // Finding the text at position 0 means the output starts with it; the id that follows is left
    // open.
    EXPECT_EQ(call.out.rfind("Added the call on 2025-03-04 at 09:00 (id ", 0), 0u) << call.out;

    auto note =
        add({"note", "--title", "Idea", "--text", "see qwtr-12", "--date", "2025-07-01", "--start", "14:00"});
    EXPECT_EQ(note.exitCode, 0) << note.err;

    auto rows = events();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(store::textOf(rows[0]["source"]), "manual");
    // A call is stored with the type "meeting", although the command refuses that word as a kind.
    EXPECT_EQ(store::textOf(rows[0]["type"]), "meeting");
    EXPECT_EQ(store::textOf(rows[0]["title"]), "Call avec Quenor");
    EXPECT_EQ(store::textOf(rows[0]["occurred_at"]), "2025-03-04 08:00:00");
    EXPECT_EQ(store::textOf(rows[0]["ended_at"]), "2025-03-04 09:30:00");
    EXPECT_TRUE(store::isNull(rows[0]["ref"]));
    EXPECT_EQ(store::textOf(rows[1]["type"]), "note");
    EXPECT_EQ(store::textOf(rows[1]["detail"]), "see qwtr-12");
    EXPECT_EQ(store::textOf(rows[1]["occurred_at"]), "2025-07-01 12:00:00");
    // Found in the note's text, thanks to the configured key QWTR, and stored in upper case.
    EXPECT_EQ(store::textOf(rows[1]["ref"]), "QWTR-12");
}

TEST_F(AddCommandTest, WithoutADayAddsToTodayInTheConfiguredZone) {
    auto result = add({"note", "--title", "Today", "--start", "00:00"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    auto paris = base::zoneNamed("Europe/Paris");
    auto rows = events();
    ASSERT_EQ(rows.size(), 1u);
    // Midnight of the day the command ran, unless that day ended while it ran.
    auto stored = base::fromDbTime(*store::textOf(rows[0]["occurred_at"]));
    EXPECT_EQ(stored, base::startOfDay(stored, paris));
    // 25 hours and not 24, because the day on which the clocks go back is that long.
    EXPECT_LE(base::Clock::now() - stored, std::chrono::hours(25));

    EXPECT_EQ(add({"note", "--title", "Yesterday", "--date", "yesterday", "--start", "12:00"}).exitCode, 0);
}

// Each case must end with code 2, print nothing on standard output and give exactly the expected
// messages, in order. The table is checked once at the end, as all cases share one database.
TEST_F(AddCommandTest, RefusesInvalidInputWithTheMessagesOnePerLineAndWritesNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* err;
    };
    // When several fields are wrong, each gets its own line, in the order kind, title, date,
    // start, end. The long texts are one character over their limits, 256 for 255 and 5001 for
    // 5000. On 2025-03-30 both 02:15 and 02:45 fall into the hour skipped in Paris.
    const Case cases[] = {
        {"end equal to start",
         {"call", "--title", "Sync", "--date", "2025-03-04", "--start", "09:00", "--end", "09:00"},
         "The --end time 09:00 is not after the --start time 09:00: give a later end.\n"},
        {"several fields at once",
         {"meeting", "--title", "   ", "--date", "2999-01-01", "--start", "9:00", "--end", "nope"},
         "Unknown kind \"meeting\": use call or note.\nGive the name with --title.\n"
         "The --date 2999-01-01 is in the future: give today or an earlier day.\n"
         "Invalid time \"9:00\" for --start: use HH:MM, such as 09:30.\n"
         "Invalid time \"nope\" for --end: use HH:MM, such as 10:30.\n"},
        {"no kind, name or start",
         {"--date", "2025-03-04"},
         "Give the kind first: call or note.\nGive the name with --title.\n"
         "Give the start time with --start HH:MM.\n"},
        {"a day in another form",
         {"note", "--title", "x", "--date", "4 March", "--start", "09:00"},
         "Invalid date \"4 March\" for --date: use YYYY-MM-DD, today or yesterday.\n"},
        {"a day that does not exist",
         {"note", "--title", "x", "--date", "2025-02-30", "--start", "09:00"},
         "Invalid date \"2025-02-30\" for --date: use YYYY-MM-DD, today or yesterday.\n"},
        {"a name and a text that are too long",
         {"note", "--title", std::string(256, 'n'), "--text", std::string(5001, 't'), "--date", "2025-03-04",
          "--start", "09:00"},
         "The --title is longer than 255 characters: shorten it.\n"
         "The --text is longer than 5000 characters: shorten it.\n"},
        {"an unknown option",
         {"call", "--title", "x", "--start", "09:00", "--room", "B"},
         "Unknown argument --room. Usage: mirelda add call|note --title TEXT [--text TEXT] [--date DAY] "
         "--start HH:MM "
         "[--end HH:MM]\n"},
        {"an option without its value", {"call", "--title"}, "The option --title needs a value.\n"},
        {"times the clocks skip in spring",
         {"call", "--title", "x", "--date", "2025-03-30", "--start", "02:15", "--end", "02:45"},
         "The --start time 02:15 does not exist on 2025-03-30 in Europe/Paris: the clocks go from 02:00 "
         "straight "
         "to 03:00.\n"
         "The --end time 02:45 does not exist on 2025-03-30 in Europe/Paris: the clocks go from 02:00 "
         "straight to "
         "03:00.\n"},
    };
    for (const auto& c : cases) {
        // Names the case in a failure message, since all of them fail on the same lines.
        SCOPED_TRACE(c.name);
        auto result = add(c.args);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
    }
    EXPECT_TRUE(events().empty());
}
