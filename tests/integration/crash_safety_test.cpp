#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <random>
#include <thread>

#include "store/database.h"
#include "support/config_folder.h"
#include "support/github_answers.h"
#include "support/run_mirelda.h"
#include "support/stand_in_server.h"
#include "support/temp_dir.h"

using namespace mirelda;
namespace support = mirelda::testing;
using nlohmann::json;
using support::Reply;

namespace {

// 7 x 140 = 980, under the 1,000 results that ten pages hold; 143 a day would already make 1,001.
constexpr int commitsPerDay = 140;  // a week of them just fits GitHub's ten search pages of 100
constexpr int daysCollected = 56;   // 8 windows of a week: 7,840 commits

// GitHub's commit search: `commitsPerDay` commits on each day asked for.
Reply searchAnswer(const support::RecordedRequest& request) {
    return support::github::commitSearch(request, commitsPerDay, 5, [](int n) {
        return "QWTR-" + std::to_string(n) + " step " + std::to_string(n);
    });
}

struct Counts {
    std::int64_t events = 0;
    std::int64_t duplicates = 0;
    std::int64_t highlighted = 0;
};

// The query must return a row with an integer column named n: std::get throws on any other type.
std::int64_t number(const store::Database& db, const std::string& sql) {
    return std::get<std::int64_t>(db.select(sql)[0]["n"]);
}

}  // namespace

// The program killed at random moments of a collection that writes thousands of rows: the database
// stays whole every time, and the next run completes with no duplicate and every highlight kept.
TEST(CrashSafety, AProcessKilledWhileItWritesLeavesAWholeDatabase) {
    support::TempDir config;
    support::saveSettingsIn(config, {{"timezone", "UTC"},
                                     {"github.username", "ada"},
                                     {"github.token", "ghp_secret"},
                                     {"gitlab.url", ""}});
    support::StandInServer github;
    github.on("GET", "/search/commits", support::ReplyHandler(searchAnswer));
    github.on("GET", "/users/ada/events", Reply::json(json::array()));
    const auto args =
        support::github::collectDaysArgs(config.path(), github.url(), "2025-01-01", daysCollected);

    auto started = std::chrono::steady_clock::now();
    auto first = support::runProcess(MIRELDA_BINARY, args);
    auto runTime = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
    const auto dbPath = (config.path() / "mirelda.db").string();
    std::int64_t expected = 0;
    {
        // The inner scope ends this connection before the runs that are to be killed begin.
        auto db = store::openDatabase(dbPath, store::OpenMode::mustExist);
        expected = number(db, "SELECT COUNT(*) AS n FROM events");
        // Marks ids 97, 194 and so on. With ids running from 1 without gaps that is expected / 97
        // rows, rounded down: 80 for 7,840 events.
        db.execute("UPDATE events SET highlighted = 1 WHERE id % 97 = 0");
    }
    ASSERT_GE(expected, commitsPerDay * daysCollected);
    const std::int64_t highlighted = expected / 97;

    std::random_device seed;
    const auto seedValue = seed();
    std::mt19937 random(seedValue);
    // The delay lies anywhere between the start of the process and the time the first run took, so
    // a kill can fall in any phase of the work.
    std::uniform_int_distribution<long> delayUs(
        0, std::chrono::duration_cast<std::chrono::microseconds>(runTime).count());
    int killed = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seedValue));
        {
            support::RunningProcess collect(MIRELDA_BINARY, args);
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
            collect.signal(SIGKILL);
            // A run may finish before its delay is over, so just those that SIGKILL really ended
            // are counted. The number is printed and not checked, because it depends on timing.
            killed += collect.wait().signal == SIGKILL ? 1 : 0;
        }
        auto db = store::openDatabase(dbPath, store::OpenMode::mustExist);
        EXPECT_EQ(store::textOf(db.select("PRAGMA integrity_check")[0]["integrity_check"]), "ok");
        // A source and external_id pair identifies an event, so a group of more than one row is a
        // duplicate.
        EXPECT_EQ(number(db,
                         "SELECT COUNT(*) AS n FROM (SELECT 1 FROM events GROUP BY source, external_id "
                         "HAVING COUNT(*) > 1)"),
                  0);
        EXPECT_EQ(number(db, "SELECT COUNT(*) AS n FROM events WHERE highlighted = 1"), highlighted);
    }
    std::cout << "[crash safety] " << killed << " of 20 runs killed before their end, seed " << seedValue
              << "\n";

    auto last = support::runProcess(MIRELDA_BINARY, args);
    EXPECT_EQ(last.exitCode, 0) << last.out << last.err;
    auto db = store::openDatabase(dbPath, store::OpenMode::mustExist);
    EXPECT_EQ(number(db, "SELECT COUNT(*) AS n FROM events"), expected);
    // The highlights must still sit on the ids marked at the start, which would fail if rows were
    // deleted and inserted again under new ids.
    EXPECT_EQ(number(db, "SELECT COUNT(*) AS n FROM events WHERE highlighted = 1 AND id % 97 = 0"),
              highlighted);
    EXPECT_EQ(store::textOf(db.select("PRAGMA integrity_check")[0]["integrity_check"]), "ok");
}
