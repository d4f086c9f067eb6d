/*
 * Runs the built program on a configuration folder whose database names a time zone that cannot be
 * found, and checks that the commands listed still run and warn on standard error. The fixture
 * fills and closes that database through the store before a command starts. The commands then run
 * one after another in the same folder, so what one stores is there for the next. The test ends by
 * reading the database itself, to see which instant the added note got.
 */
#include <gtest/gtest.h>

#include "base/time.h"
#include "store/database.h"
#include "store/migrations.h"
#include "store/settings.h"
#include "support/run_mirelda.h"
#include "support/temp_dir.h"

using namespace mirelda;
namespace support = mirelda::testing;

namespace {

// A zone that no zone database holds: what a hand-edited database, or a zone dropped by an update of
// the system's zone data, leaves in the settings.
constexpr const char* unknownZone = "Mars/Olympus";

class UnknownSavedZone : public ::testing::Test {
  protected:
    // The members declared further down are initialised before this body runs, so the folder
    // already exists here.
    UnknownSavedZone() {
        auto db = store::openDatabase((config.path() / "mirelda.db").string());
        store::runMigrations(db);
        store::setSetting(db, "timezone", unknownZone);
        // Noon UTC keeps the event on 4 March in zones less than twelve hours from UTC, so the
        // dates expected below hold on most machines.
        db.execute(
            "INSERT INTO events (source, external_id, type, occurred_at, title, raw, highlighted) "
            "VALUES ('gitlab', 'c1', 'commit', '2025-03-04 12:00:00', 'Zone check', '{}', 0)");
        db.close();
    }

    support::ProcessResult run(std::vector<std::string> args) {
        // The option goes in front of the command's name. `args` is a copy, so the case's own list
        // stays as it was.
        args.insert(args.begin(), {"--config-dir", config.path().string()});
        return support::runProcess(MIRELDA_BINARY, args);
    }

    // Must stay above `warning`, which is built from it: members are initialised in the order they
    // are declared.
    std::string machineZone = base::defaultTimeZone();
    std::string warning = "The saved time zone \"" + std::string(unknownZone) +
                          "\" is not known: days are counted in this computer's zone (" + machineZone +
                          ") until another is chosen in the settings.\n";
    support::TempDir config;
};

}  // namespace

TEST_F(UnknownSavedZone, EveryCommandCountsDaysInTheMachinesZoneAndSaysSo) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        // What standard output holds beside the warning; empty for anything.
        std::string out;
    };
    // The backfill and the connection test are expected to end with 2 and 1, and must warn all the
    // same. The note added here is the row read back after the loop.
    const Case cases[] = {
        {"a collection of a day", {"collect", "--date", "2025-03-04"}, 0, "[github] not configured, skipped"},
        {"a backfill", {"backfill", "--since", "2025-03-04", "--until", "2025-03-04"}, 2, ""},
        {"the stand-up of a day", {"standup", "--date", "2025-03-04"}, 0, "Mardi 4 mars"},
        {"an export", {"export", "--from", "2025-03-04", "--format", "json"}, 0, "Zone check"},
        {"a search", {"search", "zone"}, 0, "2025-03-04 "},
        {"a connection test", {"test-connection", "teams"}, 1, ""},
        {"an entry added by hand",
         {"add", "note", "--title", "Idea", "--date", "2025-03-05", "--start", "09:00"},
         0,
         "Added the note on 2025-03-05 at 09:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = run(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_NE(result.err.find(warning), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("Unknown time zone"), std::string::npos) << result.err;
        // An empty `out` is found at position 0 in whatever was printed, so such a case passes
        // here.
        EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out;
    }

    // The collection's own log tells it too, as the window's collect dialog shows it.
    auto collect = run({"collect", "--date", "2025-03-04"});
    EXPECT_NE(collect.out.find(warning), std::string::npos) << collect.out;

    auto db = store::openDatabase((config.path() / "mirelda.db").string(), store::OpenMode::mustExist);
    auto rows = db.select("SELECT occurred_at FROM events WHERE source = 'manual'");
    ASSERT_EQ(rows.size(), 1u);
    // Nine o'clock on the machine's clock, turned into the stored form: in a zone one hour ahead
    // of UTC the row must hold 2025-03-05 08:00:00.
    auto nine = base::fromLocal(date::local_days(date::year{2025} / 3 / 5) + std::chrono::hours(9),
                                base::zoneNamed(machineZone));
    EXPECT_EQ(store::textOf(rows[0]["occurred_at"]), base::toDbTime(nine));
    // Nothing was saved over the zone: choosing one stays the user's call.
    EXPECT_EQ(store::getSetting(db, "timezone"), unknownZone);
}
