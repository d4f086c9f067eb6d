/*
 * Checks that swapping a source's open work items is all or nothing, both for a thread reading
 * during the swap and after an insert that fails. Each test makes its temporary config directory
 * first, opens the database, runs the migrations, then stores a known set of rows to compare with.
 * Key prefixes tell the old set from the new one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "store/database.h"
#include "store/migrations.h"
#include "store/work_items.h"
#include "support/temp_dir.h"

using namespace mirelda::store;
using mirelda::testing::TempConfigDir;

namespace {

std::vector<InsertRow> openTickets(int count, const std::string& prefix) {
    std::vector<InsertRow> rows;
    for (int i = 0; i < count; ++i) {
        InsertRow row;
        row.set("source", std::string("jira"));
        row.set("kind", std::string("ticket"));
        row.set("key", prefix + "-" + std::to_string(i));
        row.set("title", "Ticket " + std::to_string(i));
        row.set("fetched_at", std::string("2025-03-04 10:00:00"));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::size_t rowsOf(const Database& db, const std::string& source) {
    return db.select("SELECT key FROM work_items WHERE source = ?", {source}).size();
}

}  // namespace

// The open work is read by the window while a refresh replaces it on another connection.
TEST(WorkItems, AReaderNeverSeesASourcesOpenWorkEmptyWhileItIsReplaced) {
    TempConfigDir config;
    auto db = openDatabase();
    runMigrations(db);
    replaceWorkItems(db, "jira", openTickets(5, "QWTR"));

    std::atomic<bool> done{false};
    std::atomic<int> emptyReads{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!done) {
            // Any count but five is a miss, so a half-filled set is caught as well as an empty
            // one.
            if (rowsOf(db, "jira") != 5) {
                ++emptyReads;
            }
            ++reads;
        }
    });
    // Round 0 writes ABC keys over QWTR ones and round 1 the reverse, so each swap changes all the
    // keys yet keeps five rows.
    for (int round = 0; round < 500; ++round) {
        replaceWorkItems(db, "jira", openTickets(5, round % 2 ? "QWTR" : "ABC"));
    }
    // The reader loops until this is set, so it must come before the join.
    done = true;
    reader.join();
    // Without a single read, the zero expected below would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(emptyReads.load(), 0) << "of " << reads.load() << " reads";
}

TEST(WorkItems, AReplacementThatFailsMidwayKeepsThePreviousRows) {
    TempConfigDir config;
    auto db = openDatabase();
    runMigrations(db);
    replaceWorkItems(db, "jira", openTickets(3, "QWTR"));

    auto rows = openTickets(250, "ABC");
    // A value a row lacks is sent as NULL, which the title refuses: the second chunk of the insert fails.
    std::erase_if(rows.back().columns, [](const auto& column) { return column.first == "title"; });
    EXPECT_THROW(replaceWorkItems(db, "jira", std::move(rows)), DatabaseError);
    auto kept = db.select("SELECT key FROM work_items WHERE source = 'jira' ORDER BY key");
    ASSERT_EQ(kept.size(), 3U);
    EXPECT_EQ(textOf(kept[0]["key"]), "QWTR-0");
}
