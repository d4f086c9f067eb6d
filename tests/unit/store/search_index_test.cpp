/*
 * Checks the full-text index over events: its setup by the migrations, its filling in steps, its
 * upkeep on writes and the order of search results. The fill tests insert events, remove the index
 * or restore an earlier form, and run the migrations, which index only the newest events at once.
 * They then step the fill while writing, from two connections, or with a stop in between.
 * expectIndexExact compares the index with a reference built from the event rows above the fill's
 * boundary, so a half-filled index is held to the same standard as a finished one.
 */
#include "store/search_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/time.h"
#include "store/database.h"
#include "store/event_search.h"
#include "store/migrations.h"
#include "store/tickets.h"
#include "support/earlier_search_index.h"
#include "support/temp_dir.h"

using namespace mirelda::store;
using mirelda::base::fromDbTime;
using mirelda::testing::TempConfigDir;

namespace {

// More than the migration indexes at once, so that the rest is left to the fill (two chunks of it).
constexpr std::int64_t manyEvents = static_cast<std::int64_t>(firstFillRows + fillChunkRows) + 1'500;

// The query must return at least one row, as the first value is read with at(). A value that is
// not an integer becomes -1, which no count can equal.
std::int64_t number(const Database& db, const std::string& sql, const Params& params = {}) {
    return integerOf(db.select(sql, params).at(0).at(0)).value_or(-1);
}

// Events whose ids do not follow their times (as after a backfill): event i happens at hour
// (i * 7919) mod count, over more than a year. Every seventh names a heron; keys QWTR-0 to QWTR-49.
// `after`: the number of the last event already there.
void insertEvents(const Database& db, std::int64_t count, std::int64_t after = 0) {
    // ?1 is the count and ?2 the number to start after, so i runs from ?2 + 1 to ?2 + ?1. As 7919
    // is prime, a count that is not a multiple of it gives each event of the batch its own hour.
    // With a count of 3, events 1, 2 and 3 land on hours 2, 1 and 0, so the highest id is the
    // oldest event. Two events in three have a NULL detail.
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT ?2 + 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?2 + ?1) "
        "INSERT INTO events (source, external_id, type, occurred_at, title, detail, project, ref) "
        "SELECT 'gitlab', 'c' || i, 'commit', datetime(1700000000 + ((i * 7919) % ?1) * 3600, 'unixepoch'), "
        "'Refactor the parser step ' || i || CASE WHEN i % 7 = 0 THEN ' for the heron' ELSE '' END, "
        "CASE WHEN i % 3 = 0 THEN 'reviewed by Ada' END, 'grp/app', 'QWTR-' || (i % 50) FROM n",
        {count, after});
}

// Titles go to 17 of the 50 keys: 0, 3, 6 and so on up to 48. Events of the other 33 keys name a
// ticket without a stored title, so the comparison covers a missing title too.
void storeTitles(const Database& db) {
    for (int k = 0; k < 50; k += 3) {
        storeTicketTitle(db, "QWTR-" + std::to_string(k), "Ticket " + std::to_string(k) + " about the gannet",
                         fromDbTime("2025-03-01 00:00:00"));
    }
}

// The index must hold, for every event above the fill's boundary and for no other, exactly the words
// of its texts and its ticket's title, under a key of its id and current time. Compared word by word
// (term, event, column, position) with an index made from scratch of the same events.
void expectIndexExact(const Database& db) {
    // All reads share one transaction, so the boundary, the events and the index are compared in
    // the same state.
    db.inTransaction([](const Transaction& tx) {
        // The column names and the tokenizer have to match those of the real index: the vocabulary
        // gives each word with its column's name, and another tokenizer would cut or fold words
        // differently. The empty content option keeps only the index, not a second copy of the
        // texts.
        tx.execute(
            "CREATE VIRTUAL TABLE temp.reference USING fts5(title, detail, ref, project, ticket_title, "
            "content = '', tokenize = 'unicode61 remove_diacritics 2')");
        tx.execute(
            "INSERT INTO temp.reference (rowid, title, detail, ref, project, ticket_title) SELECT id, title, "
            "detail, ref, project, (SELECT summary FROM tickets WHERE key = events.ref) FROM events WHERE id "
            "> (SELECT indexed_above FROM search_index_fill)");
        // The vocabulary tables live in temp, so they name the database of the index they read as
        // their first argument. The instance form gives one row for each occurrence of a word.
        tx.execute("CREATE VIRTUAL TABLE temp.kept USING fts5vocab(main, events_search, instance)");
        tx.execute("CREATE VIRTUAL TABLE temp.made USING fts5vocab(temp, reference, instance)");
        // A key holds the event id in its low 31 bits and a time bucket above them, the Unix time
        // shifted right by 20, about 12 days wide. An event at second 1700000000 is in bucket
        // 1621, so its key is 1621 * 2^31 + id. The mask takes the id back out, to match the plain
        // ids of the reference.
        const std::string kept = "SELECT term, doc & 2147483647, col, offset FROM temp.kept";
        const std::string made = "SELECT term, doc, col, offset FROM temp.made";
        auto count = [&](const std::string& sql) {
            return integerOf(tx.select(sql).at(0).at(0)).value_or(-1);
        };
        // Two empty indexes would pass every comparison below, so there must be some words to
        // compare.
        EXPECT_GT(count("SELECT count(*) FROM (" + made + ")"), 0);
        // Also each word once: an event indexed twice would hold every word twice.
        EXPECT_EQ(count("SELECT count(*) FROM (" + kept + ")"), count("SELECT count(*) FROM (" + made + ")"));
        // EXCEPT drops duplicate rows, so these two checks find wrong and missing words but not
        // repeated ones; the equal counts above cover those.
        EXPECT_EQ(count("SELECT count(*) FROM (" + kept + " EXCEPT " + made + ")"), 0)
            << "words kept wrongly";
        EXPECT_EQ(count("SELECT count(*) FROM (" + made + " EXCEPT " + kept + ")"), 0) << "words missing";
        // The mask above hides the bucket, so it is checked here against the event's current time.
        // A time that gives no Unix second counts as 0 on this side. The join passes over keys
        // without an event, whose words the first EXCEPT has already reported.
        EXPECT_EQ(count("SELECT count(*) FROM (SELECT DISTINCT doc FROM temp.kept) AS k JOIN events AS e ON "
                        "e.id = (k.doc & 2147483647) WHERE (k.doc >> 31) IS NOT "
                        "(coalesce(unixepoch(e.occurred_at), 0) >> 20)"),
                  0)
            << "keys of another time";
        // Temporary tables last as long as the connection, and the tests call this function
        // repeatedly on the same one, so the names must be free again.
        for (const char* table : {"temp.kept", "temp.made", "temp.reference"}) {
            tx.execute(std::string("DROP TABLE ") + table);
        }
    });
}

bool retiredIndexLeft(const Database& db) {
    return !db.select("SELECT 1 FROM sqlite_master WHERE name = 'events_search_retired'").empty();
}

// Each test starts from an empty, fully migrated database, whose index is already complete. A test
// of the fill therefore has to take the index away and run the migrations a second time.
class SearchIndexTest : public ::testing::Test {
  protected:
    // Declared before the database, so that the folder exists when openDatabase runs without a
    // path, and outlives the connection.
    TempConfigDir dir_;
    Database db_ = openDatabase();
    void SetUp() override { runMigrations(db_); }
};

TEST_F(SearchIndexTest, AFreshDatabaseHasItsIndexCompleteAtOnceAndSetUpOnce) {
    EXPECT_EQ(searchIndexProgress(db_), (SearchIndexProgress{.complete = true, .percent = 100}));
    EXPECT_FALSE(retiredIndexLeft(db_));
    EXPECT_EQ(number(db_, "SELECT count(*) FROM schema_migrations"),
              static_cast<std::int64_t>(migrations().size()));
    // With nothing left to index, a further step reports done and not more, which is what ends a
    // loop over steps.
    EXPECT_EQ(prepareSearchIndexStep(db_), SearchIndexWork::done);
}

// The cases run one after another on the same events: each puts back an earlier state of the
// index, and the next run of the migrations must apply exactly the one listed for it.
TEST_F(SearchIndexTest, AnUpgradeEndsWithACompleteExactIndexAfterTheFill) {
    enum class Earlier { noIndex, firstForm, firstFormLeftEmpty };
    struct Case {
        const char* name;
        Earlier earlier;
        std::vector<std::string> migrated;
    };
    const std::vector<Case> cases = {
        {"a database from before the index",
         Earlier::noIndex,
         {std::string(mirelda::testing::firstSearchIndexMigration)}},
        {"the index of the first form",
         Earlier::firstForm,
         {std::string(mirelda::testing::searchIndexRebuild)}},
        {"the first form left empty by two processes racing",
         Earlier::firstFormLeftEmpty,
         {std::string(mirelda::testing::searchIndexRebuild)}},
    };
    insertEvents(db_, manyEvents);
    storeTitles(db_);
    // The expected totals come from LIKE over the tables, independent of the index under test, and
    // hold for all cases, as only the index changes between them.
    const auto herons = number(db_, "SELECT count(*) FROM events WHERE title LIKE '%heron%'");
    const auto gannets = number(
        db_,
        "SELECT count(*) FROM events JOIN tickets ON tickets.key = events.ref WHERE summary LIKE '%gannet%'");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.earlier == Earlier::noIndex) {
            mirelda::testing::removeSearchIndex(db_);
        } else {
            mirelda::testing::restoreFirstSearchIndex(db_, c.earlier == Earlier::firstForm);
        }
        EXPECT_EQ(runMigrations(db_), c.migrated);

        // The newest events are searchable at once; the search says the rest is coming.
        auto progress = searchIndexProgress(db_);
        EXPECT_FALSE(progress.complete);
        EXPECT_GE(progress.percent, 0);
        EXPECT_LT(progress.percent, 100);
        // The event with the highest number is within the part indexed by the migration, while
        // event 1 is still below the boundary. The quotes make a phrase of whole words, so a
        // search for step 1 does not find step 10.
        auto newest = searchEvents(db_, "\"step " + std::to_string(manyEvents) + "\"", 10);
        EXPECT_EQ(newest.events.size(), 1U);
        EXPECT_EQ(newest.index, progress);
        EXPECT_TRUE(searchEvents(db_, "\"step 1\"", 10).events.empty());
        expectIndexExact(db_);

        EXPECT_EQ(prepareSearchIndex(db_), PrepareEnd::complete);
        EXPECT_TRUE(searchIndexProgress(db_).complete);
        EXPECT_FALSE(retiredIndexLeft(db_));
        expectIndexExact(db_);
        EXPECT_EQ(searchEvents(db_, "heron", 20000).total, herons);
        EXPECT_EQ(searchEvents(db_, "gannet", 20000).total, gannets);
        // A stride of 997 samples the whole id range, including rows indexed by the migration and
        // rows added by the fill, without searching for each event.
        for (std::int64_t i = 1; i <= manyEvents; i += 997) {
            auto found = searchEvents(db_, "\"step " + std::to_string(i) + "\"", 10);
            ASSERT_EQ(found.events.size(), 1U) << i;
            EXPECT_EQ(found.events.front().externalId, "c" + std::to_string(i));
            EXPECT_TRUE(found.index.complete);
        }
    }
}

TEST_F(SearchIndexTest, WritesDuringTheFillKeepTheIndexExact) {
    insertEvents(db_, manyEvents);
    storeTitles(db_);
    mirelda::testing::removeSearchIndex(db_);
    runMigrations(db_);
    std::mt19937 random(20270102);  // fixed: a failure must replay
    // The remainder is taken directly from the generator, whose sequence is fixed by the standard,
    // so the same ids come up with every library. An id may already be deleted; the statement then
    // changes nothing.
    auto anyId = [&] { return static_cast<std::int64_t>(1 + random() % manyEvents); };
    auto anyKey = [&] { return "QWTR-" + std::to_string(random() % 50); };
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The step comes before the writes, so these meet a boundary that has just moved. Its
        // result is used only at the end of the round, so the writes after the last step are
        // checked too.
        auto steps = prepareSearchIndexStep(db_, 3'000);
        // Events on both sides of the fill's boundary: new ones, edits of the text, the time and the
        // key, deletions, an event written back under its id, and ticket titles added, changed, renamed
        // and removed.
        insertEvents(db_, 3, manyEvents + 3 * round);
        for (int i = 0; i < 12; ++i) {
            db_.execute("UPDATE events SET title = 'Moved the heron ' || id WHERE id = ?", {anyId()});
            // Forty days are 3,456,000 seconds, more than three buckets of 1,048,576, so each such
            // edit must move the event to another key.
            db_.execute("UPDATE events SET occurred_at = datetime(occurred_at, '+40 days') WHERE id = ?",
                        {anyId()});
            db_.execute("UPDATE events SET ref = ?, detail = NULL WHERE id = ?", {anyKey(), anyId()});
            db_.execute("DELETE FROM events WHERE id = ?", {anyId()});
        }
        // Neither column is among the indexed texts, so the words and the key must come through
        // this update unchanged.
        db_.execute("UPDATE events SET external_id = external_id || 'x', highlighted = 1 WHERE id = ?",
                    {anyId()});
        auto gone = anyId();
        db_.execute("DELETE FROM events WHERE id = ?", {gone});
        db_.execute(
            "INSERT INTO events (id, source, external_id, type, occurred_at, title, ref) VALUES (?, "
            "'manual', "
            "?, 'note', '2024-01-01 10:00:00', 'Back again', ?)",
            {gone, "back" + std::to_string(round), anyKey()});
        storeTicketTitle(db_, anyKey(), "Retitled gannet " + std::to_string(round),
                         fromDbTime("2025-03-02 00:00:00"));
        storeTicketTitle(db_, anyKey(), std::nullopt, fromDbTime("2025-03-02 00:00:00"));
        // Keys from 100 up are used by no event and differ in each round, so the rename cannot
        // clash with another ticket, and events under the old key lose its title.
        db_.execute("UPDATE tickets SET key = ? WHERE key = ?",
                    {"QWTR-" + std::to_string(100 + round), anyKey()});
        db_.execute("DELETE FROM tickets WHERE key = ?", {anyKey()});
        expectIndexExact(db_);
        if (steps == SearchIndexWork::done) {
            break;
        }
    }
    EXPECT_EQ(prepareSearchIndex(db_), PrepareEnd::complete);
    expectIndexExact(db_);
}

TEST_F(SearchIndexTest, TwoConnectionsFillingAtOnceIndexEachEventOnce) {
    insertEvents(db_, manyEvents);
    mirelda::testing::removeSearchIndex(db_);
    runMigrations(db_);
    // A second connection to the same database, so the two threads contend in the database and
    // share no connection object.
    auto other = openDatabase();
    std::atomic<int> failures = 0;
    std::vector<std::jthread> fillers;
    for (const auto* db : {&db_, &other}) {
        fillers.emplace_back([db, &failures] {
            try {
                // Steps of 200 are far smaller than the default chunk, which gives the two threads
                // many chances to meet at the boundary.
                while (prepareSearchIndexStep(*db, 200) == SearchIndexWork::more) {
                }
            } catch (const DatabaseError&) {
                // An exception leaving the thread would end the whole process, so a failure is
                // counted and checked after the join.
                ++failures;
            }
        });
    }
    // Destroying the threads joins them. The stop that goes with it has no effect, as the lambda
    // takes no stop token, so both loops run to their end.
    fillers.clear();
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(searchIndexProgress(db_).complete);
    expectIndexExact(db_);
    EXPECT_EQ(searchEvents(db_, "\"parser step\"", 30000).total, manyEvents);
}

TEST_F(SearchIndexTest, AStopEndsTheFillBetweenStepsAndTheNextCallGoesOn) {
    insertEvents(db_, manyEvents);
    mirelda::testing::removeSearchIndex(db_);
    runMigrations(db_);
    std::stop_source stop;
    std::vector<int> seen;
    EXPECT_EQ(prepareSearchIndex(db_, stop.get_token(),
                                 [&](const SearchIndexProgress& progress) {
                                     seen.push_back(progress.percent);
                                     stop.request_stop();
                                 }),
              PrepareEnd::stopped);
    // One report means that the stop asked for in the first callback was seen before a second
    // step. The rows left by the migration need two chunks, so the index is still incomplete here.
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_FALSE(searchIndexProgress(db_).complete);
    expectIndexExact(db_);
    seen.clear();
    EXPECT_EQ(prepareSearchIndex(
                  db_, {}, [&](const SearchIndexProgress& progress) { seen.push_back(progress.percent); }),
              PrepareEnd::complete);
    // Percentages may repeat but not fall, and the last report must be the finished state.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 100);
    expectIndexExact(db_);
}

// Keys follow time buckets, then ids: the newest events must come first however their ids run, also
// when the page ends inside a bucket and when events share a second.
TEST_F(SearchIndexTest, ResultsComeNewestFirstWhateverTheOrderOfTheIds) {
    // As 389 and 450 share no factor, the 900 events fall on 450 different seconds, two on each:
    // event i and event i + 450. The steps of 20,000 seconds put about 105 events into a full time
    // bucket.
    db_.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 900) "
        "INSERT INTO events (source, external_id, type, occurred_at, title) SELECT 'github', 'e' || i, "
        "'commit', "
        "datetime(1700000000 + ((i * 389) % 450) * 20000, 'unixepoch'), 'deploy ' || i FROM n");
    const auto expected = db_.select(
        "SELECT id FROM events WHERE title LIKE 'deploy%' ORDER BY unixepoch(occurred_at) DESC, id DESC");
    // The newest bucket holds 86 events and the next 104, so 37 ends inside the first and 200
    // inside the third. The odd limits 1, 37 and 899 also cut between two events of the same
    // second, where the higher id must win.
    for (std::size_t limit : {1, 37, 200, 899, 900, 2000}) {
        SCOPED_TRACE(limit);
        auto result = searchEvents(db_, "deploy", limit);
        ASSERT_EQ(result.events.size(), std::min(limit, expected.size()));
        for (std::size_t i = 0; i < result.events.size(); ++i) {
            EXPECT_EQ(result.events[i].id, integerOf(expected[i].at(0)).value_or(-1));
        }
        // The total counts every match, even when the limit is 1.
        EXPECT_EQ(result.total, 900);
    }
}

}  // namespace
