/*
 * Checks how collected events are written to the database and read back, together with the bulk
 * insert and the JSON reading underneath. A fake source hands a fixed list of events to
 * storeCollectedEvents, and the tests then look at the raw rows or at what listEvents and
 * decodeEvent make of them. Each Store is a new migrated database in its own temporary directory,
 * so nothing carries over between tests. Rows that collecting would not produce, such as ones with
 * broken dates or JSON, are inserted with plain SQL. The bulk insert tests use a small table of
 * their own.
 */
#include "store/event_store.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/time.h"
#include "collect/collected_events.h"
#include "sources/source.h"
#include "store/database.h"
#include "store/migrations.h"
#include "support/temp_dir.h"

using namespace mirelda::store;
using mirelda::base::FixedClock;
using mirelda::base::fromDbTime;
using mirelda::base::Instant;
using mirelda::collect::storeCollectedEvents;
using mirelda::testing::TempConfigDir;
using namespace std::chrono_literals;

namespace {

// A collector that yields a fixed list of events, or fails with an upstream error after a number
// of them, as a service that breaks off in the middle of its pages would.
class ListSource : public mirelda::sources::Source {
  public:
    // The number is how many events are yielded before the failure: with 230, events 0 to 229
    // reach the sink. Without it the source does not fail.
    explicit ListSource(std::vector<CollectedEvent> events,
                        std::optional<std::size_t> failAfter = std::nullopt)
        : events_(std::move(events)), failAfter_(failAfter) {}

    std::string source() const override { return "github"; }
    // Ignores the span it is asked for and yields its whole list, so a test can also store events
    // outside that span.
    void collect(Instant, Instant, const mirelda::sources::EventSink& sink, std::stop_token) override {
        for (std::size_t i = 0; i < events_.size(); ++i) {
            if (failAfter_ && i == *failAfter_) {
                throw std::runtime_error("HTTP 502 from api.github.com: Bad Gateway");
            }
            sink(events_[i]);
        }
        // The loop does not reach an index equal to or beyond the list's size, so a failure due
        // after the last event is thrown here: three events and a number of 3 yield all three and
        // then fail.
        if (failAfter_ && *failAfter_ >= events_.size()) {
            throw std::runtime_error("HTTP 502 from api.github.com: Bad Gateway");
        }
    }

  private:
    std::vector<CollectedEvent> events_;
    std::optional<std::size_t> failAfter_;
};

// Midnight, the start of the one-day span that Store::collect asks for. Commits lie n minutes
// after it, so even number 449 falls on the same day.
const Instant march4 = fromDbTime("2025-03-04 00:00:00");

// The number sets the external id, the minute and the default title, so different numbers do not
// clash and time follows the number. An empty title stands for the default one.
CollectedEvent commit(int n, std::string title = "") {
    CollectedEvent event;
    event.source = "github";
    event.externalId = "sha" + std::to_string(n);
    event.type = "commit";
    event.occurredAt = march4 + std::chrono::minutes(n);
    event.title = title.empty() ? "Commit " + std::to_string(n) : std::move(title);
    event.project = "acme/app";
    return event;
}

std::vector<CollectedEvent> commits(int count) {
    std::vector<CollectedEvent> events;
    for (int i = 0; i < count; ++i) {
        events.push_back(commit(i));
    }
    return events;
}

// The directory must be declared before the database, since members are built in this order and
// destroyed in reverse. The tables exist as soon as the constructor has run.
struct Store {
    TempConfigDir config;
    Database db = openDatabase();
    Store() { runMigrations(db); }

    // Returns the count storeCollectedEvents reports, in which an event yielded twice counts once.
    std::size_t collect(std::vector<CollectedEvent> events) {
        ListSource source(std::move(events));
        return storeCollectedEvents(db, source, march4, march4 + 24h);
    }
    // COUNT(*) gives exactly one row with a number even for an empty table, so neither the index
    // nor the dereference can miss.
    std::int64_t count() const { return *integerOf(db.select("SELECT COUNT(*) AS n FROM events")[0]["n"]); }
    // Looks up by external id alone, without the source. It throws unless exactly one row is
    // found, so a duplicated or lost event fails the test here and is not read by mistake.
    Row row(const std::string& externalId) const {
        auto rows = db.select("SELECT * FROM events WHERE external_id = ?", {externalId});
        if (rows.size() != 1) {
            throw std::runtime_error("no single row for " + externalId);
        }
        return rows[0];
    }
};

// Shows SQL NULL as a visible mark, so that a comparison can tell it from an empty text.
std::string text(const Value& v) {
    return textOf(v).value_or("<NULL>");
}

}  // namespace

TEST(StoreCollectedEvents, ASourceThatYieldsNothingWritesNothing) {
    Store store;
    EXPECT_EQ(store.collect({}), 0u);
    EXPECT_EQ(store.count(), 0);
}

TEST(StoreCollectedEvents, StoresEveryColumnOfACollectedEvent) {
    Store store;
    // Passed to nothing: building the clock is enough to fix the time that ends up in created_at
    // and updated_at.
    FixedClock clock(fromDbTime("2025-03-05 08:30:00"));
    CollectedEvent meeting;
    meeting.source = "teams";
    meeting.externalId = "AAMk1";
    meeting.type = "meeting";
    meeting.occurredAt = fromDbTime("2025-03-04 09:00:00");
    meeting.endedAt = fromDbTime("2025-03-04 09:30:00");
    meeting.title = "Daily";
    meeting.project = "";
    meeting.ref = "QWTR-12";
    meeting.detail = "Room 4";
    meeting.raw = nlohmann::json{{"subject", "Daily"}, {"attendees", {1, 2}}};
    // Has almost no optional values and is written together with the meeting, so a column one
    // event fills and the other lacks must come out as NULL only in the latter.
    CollectedEvent bare = commit(1);
    bare.project.reset();
    ListSource source({meeting, bare});
    EXPECT_EQ(storeCollectedEvents(store.db, source, march4, march4 + 24h), 2u);

    auto row = store.row("AAMk1");
    EXPECT_EQ(text(row["source"]), "teams");
    EXPECT_EQ(text(row["type"]), "meeting");
    EXPECT_EQ(text(row["occurred_at"]), "2025-03-04 09:00:00");
    EXPECT_EQ(text(row["ended_at"]), "2025-03-04 09:30:00");
    EXPECT_EQ(text(row["project"]), "") << "an empty text stays an empty text";
    EXPECT_EQ(text(row["ref"]), "QWTR-12");
    EXPECT_EQ(text(row["url"]), "<NULL>");
    EXPECT_EQ(text(row["detail"]), "Room 4");
    // The keys come out in alphabetical order, not as written above, because nlohmann::json keeps
    // objects sorted by key.
    EXPECT_EQ(text(row["raw"]), R"({"attendees":[1,2],"subject":"Daily"})");
    EXPECT_EQ(text(row["highlighted"]), "0");
    EXPECT_EQ(text(row["created_at"]), "2025-03-05 08:30:00");
    EXPECT_EQ(text(row["updated_at"]), "2025-03-05 08:30:00");

    auto other = store.row("sha1");
    EXPECT_EQ(text(other["ended_at"]), "<NULL>");
    EXPECT_EQ(text(other["project"]), "<NULL>");
    EXPECT_EQ(text(other["raw"]), "{}");
}

TEST(StoreCollectedEvents, AnItemYieldedTwiceIsStoredOnceWithItsLaterValuesInItsFirstPlace) {
    Store store;
    // Event 1 comes first and third. The outcome has to be the same as for its second title in
    // first place followed by event 2, hence the lower id for sha1.
    EXPECT_EQ(store.collect({commit(1, "first title"), commit(2), commit(1, "second title")}), 2u);
    EXPECT_EQ(store.count(), 2);
    EXPECT_EQ(text(store.row("sha1")["title"]), "second title");
    EXPECT_LT(*integerOf(store.row("sha1")["id"]), *integerOf(store.row("sha2")["id"]));
}

TEST(StoreCollectedEvents, CollectingAgainKeepsHighlightIdAndCreationTime) {
    Store store;
    FixedClock clock(fromDbTime("2025-03-04 18:00:00"));
    store.collect({commit(1, "wip"), commit(2)});
    auto first = store.row("sha1");
    auto id = *integerOf(first["id"]);
    EXPECT_EQ(setHighlighted(store.db, {id}, true), 1);

    // Moves the time on between the two collections, so a creation time that was wrongly renewed
    // would show.
    clock.set(fromDbTime("2025-03-05 07:00:00"));
    // Differs from the stored event in three ways: another title, no project and a new url. All
    // three must reach the row, while the highlight, which the source knows nothing of, must stay.
    CollectedEvent again = commit(1, "Fix the login form");
    again.project.reset();
    again.url = "https://github.com/acme/app/commit/sha1";
    EXPECT_EQ(store.collect({again}), 1u);

    auto row = store.row("sha1");
    EXPECT_EQ(*integerOf(row["id"]), id);
    EXPECT_EQ(text(row["highlighted"]), "1");
    EXPECT_EQ(text(row["created_at"]), "2025-03-04 18:00:00");
    EXPECT_EQ(text(row["updated_at"]), "2025-03-05 07:00:00");
    EXPECT_EQ(text(row["title"]), "Fix the login form");
    EXPECT_EQ(text(row["project"]), "<NULL>") << "a value the source no longer gives is cleared";
    EXPECT_EQ(text(row["url"]), "https://github.com/acme/app/commit/sha1");
    EXPECT_EQ(store.count(), 2);
}

// Each collection sees most of its events again: were an id taken each time, the ids would run out.
TEST(StoreCollectedEvents, CollectingKnownEventsAgainTakesNoNewId) {
    Store store;
    store.collect({commit(1), commit(2), commit(3)});
    for (int round = 0; round < 3; ++round) {
        store.collect({commit(3, "round " + std::to_string(round)), commit(1), commit(2)});
    }
    store.collect({commit(2), commit(4)});
    // Ten known events were collected again after the first three. Had each used up an id, this
    // one would be 14.
    EXPECT_EQ(*integerOf(store.row("sha4")["id"]), 4);
    EXPECT_EQ(text(store.row("sha3")["title"]), "round 2");
    EXPECT_EQ(store.count(), 4);
}

TEST(StoreCollectedEvents, TitlesAreCutTo255CodePoints) {
    Store store;
    // 254 letters, an emoji (4 bytes, one code point), then 45 more: 300 code points.
    std::string title = std::string(254, 'a') + "\xF0\x9F\x98\x80" + std::string(45, 'b');
    // Makes sure the input is what the test needs before the cut is judged.
    ASSERT_EQ(mirelda::base::codePointCount(title), 300u);
    store.collect({commit(1, title), commit(2, "é" + std::string(10, 'x'))});
    // The kept part is 255 code points but 258 bytes. A cut after 255 bytes would leave only the
    // first byte of the emoji and thus broken UTF-8.
    EXPECT_EQ(text(store.row("sha1")["title"]), std::string(254, 'a') + "\xF0\x9F\x98\x80");
    EXPECT_EQ(text(store.row("sha2")["title"]), "é" + std::string(10, 'x'));
}

TEST(StoreCollectedEvents, ASourceFailingMidwayStoresNothing) {
    Store store;
    // The failure comes after 230 events, more than one statement of 200 rows. If rows were
    // written while the source was still yielding, the first 200 would remain.
    ListSource source(commits(250), 230);
    // The source's own message must arrive unchanged, so the text is compared and not just the
    // type of the exception.
    try {
        storeCollectedEvents(store.db, source, march4, march4 + 24h);
        FAIL() << "the source's failure was swallowed";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "HTTP 502 from api.github.com: Bad Gateway");
    }
    EXPECT_EQ(store.count(), 0);
}

// The statements are observed through what a failing one leaves behind: an extra unique index on
// the title makes the statement holding a clashing row fail, and every earlier statement stays.
TEST(StoreCollectedEvents, WritesInStatementsOf200Rows) {
    struct Case {
        const char* name;
        std::optional<int> clashingRow;  // repeats the title of row 0
        std::int64_t stored;
    };
    // 450 rows go out as rows 0 to 199, 200 to 399 and 400 to 449. A clash undoes the whole
    // statement holding it: with row 399 the second one fails entirely and the 200 rows of the
    // first remain.
    const Case cases[] = {
        {"no clash: all 450 rows", std::nullopt, 450},
        {"clash in the last row of the first statement", 199, 0},
        {"clash in the first row of the second statement", 200, 200},
        {"clash in the last row of the second statement", 399, 200},
        {"clash in the first row of the third statement", 400, 400},
        {"clash in the last row of the third statement", 449, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Store store;
        // Must be created before collecting. The clash is on the title and not on the event's
        // identity, so the upsert does not resolve it and the statement fails.
        store.db.execute("CREATE UNIQUE INDEX test_unique_title ON events (title)");
        auto events = commits(450);
        if (c.clashingRow) {
            events[static_cast<std::size_t>(*c.clashingRow)].title = events[0].title;
            EXPECT_THROW(store.collect(events), std::runtime_error);
        } else {
            EXPECT_EQ(store.collect(events), 450u);
        }
        EXPECT_EQ(store.count(), c.stored);
    }
}

TEST(BulkInsert, TakesTheFirstRowsColumnsAndSendsNullForWhatARowLacks) {
    TempConfigDir config;
    auto db = openDatabase();
    // The default of 7 tells a NULL that was sent from a column that was left out: in the latter
    // case the row would hold 7.
    db.execute("CREATE TABLE t (k TEXT PRIMARY KEY, a TEXT, b INTEGER DEFAULT 7, c TEXT)");
    std::vector<InsertRow> rows;
    // The first row fixes the columns k, a and b. The second names its values in another order and
    // lacks a; the third lacks b, and its c is ignored because the first row has none.
    rows.push_back(
        InsertRow{}.set("k", std::string("1")).set("a", std::string("x")).set("b", std::int64_t{5}));
    rows.push_back(InsertRow{}.set("b", std::int64_t{6}).set("k", std::string("2")));
    rows.push_back(InsertRow{}.set("k", std::string("3")).set("c", std::string("not in the first row")));
    EXPECT_EQ(bulkInsert(db, "t", rows), 3);

    auto stored = db.select("SELECT k, a, b, c FROM t ORDER BY k");
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(text(stored[0]["a"]) + "/" + text(stored[0]["b"]) + "/" + text(stored[0]["c"]), "x/5/<NULL>");
    EXPECT_EQ(text(stored[1]["a"]) + "/" + text(stored[1]["b"]) + "/" + text(stored[1]["c"]),
              "<NULL>/6/<NULL>");
    EXPECT_EQ(text(stored[2]["a"]) + "/" + text(stored[2]["b"]) + "/" + text(stored[2]["c"]),
              "<NULL>/<NULL>/<NULL>");

    // The clause ends every statement; the blanks after it do no harm.
    EXPECT_EQ(bulkInsert(db, "t", rows, "ON CONFLICT (k) DO NOTHING  "), 0);
    // Without a conflict clause the same rows now hit the existing keys, and the failure must
    // reach the caller.
    EXPECT_THROW(bulkInsert(db, "t", rows), std::runtime_error);
}

TEST(BulkInsert, ReturnsTheRowsAffectedOfAllStatements) {
    TempConfigDir config;
    auto db = openDatabase();
    db.execute("CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT)");
    std::vector<InsertRow> rows;
    for (int i = 0; i < 450; ++i) {
        rows.push_back(InsertRow{}.set("k", std::int64_t{i}).set("v", std::string("a")));
    }
    EXPECT_EQ(bulkInsert(db, "t", rows), 450);
    for (auto& row : rows) {
        // The columns keep the order in which they were set, so index 1 is v.
        row.columns[1].second = std::string("b");
    }
    rows.push_back(InsertRow{}.set("k", std::int64_t{1000}).set("v", std::string("new")));
    // The 451 rows need three statements, so the result must be a sum: 450 updated rows and one
    // new one. When the same call is repeated, each v already equals the new value, the WHERE
    // rejects the update, and 0 rows are affected.
    EXPECT_EQ(bulkInsert(db, "t", rows, "ON CONFLICT (k) DO UPDATE SET v = excluded.v WHERE excluded.v <> v"),
              451);
    EXPECT_EQ(bulkInsert(db, "t", rows, "ON CONFLICT (k) DO UPDATE SET v = excluded.v WHERE excluded.v <> v"),
              0);
}

TEST(BulkInsert, NothingToInsertOrHighlightSendsNothing) {
    TempConfigDir config;
    auto db = openDatabase();
    db.close();  // any statement would fail now
    EXPECT_EQ(bulkInsert(db, "events", {}), 0);
    EXPECT_EQ(setHighlighted(db, {}, true), 0);
}

TEST(ListEvents, ReadsTheHalfOpenSpanInTimeOrderThenIdOrder) {
    Store store;
    auto day = fromDbTime("2025-03-03 23:00:00");  // 4 March in Paris
    auto next = fromDbTime("2025-03-04 23:00:00");
    auto at = [](Instant when, int n) {
        auto e = commit(n);
        e.occurredAt = when;
        return e;
    };
    // Stored out of order on purpose, with ids 1 to 6. Event 1 is one second too early and event 4
    // lies on the excluded end. Events 3 and 6 share the first instant and are ordered by id, and
    // event 2 just makes it in.
    store.collect({at(day - 1s, 1), at(next - 1s, 2), at(day, 3), at(next, 4), at(day + 5h, 5), at(day, 6)});

    auto events = listEvents(store.db, day, next);
    std::vector<std::string> ids;
    for (const auto& e : events) {
        ids.push_back(e.externalId);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"sha3", "sha6", "sha5", "sha2"}));
    EXPECT_EQ(events[0].occurredAt, day);
    EXPECT_EQ(events[0].source, "github");
    EXPECT_EQ(events[0].project, "acme/app");
    EXPECT_FALSE(events[0].endedAt);

    EXPECT_TRUE(listEvents(store.db, day, next, EventFilter::highlightedOnly).empty());
    // Going by the order checked above, these are sha5 and sha2.
    EXPECT_EQ(setHighlighted(store.db, {events[2].id, events[3].id}, true), 2);
    auto highlighted = listEvents(store.db, day, next, EventFilter::highlightedOnly);
    ASSERT_EQ(highlighted.size(), 2u);
    EXPECT_EQ(highlighted[0].externalId, "sha5");
    EXPECT_TRUE(highlighted[0].highlighted);

    // There is no event 999; it causes no error and is not counted.
    EXPECT_EQ(setHighlighted(store.db, {events[2].id, events[3].id, 999}, false), 2);
    EXPECT_TRUE(listEvents(store.db, day, next, EventFilter::highlightedOnly).empty());
}

// Deeper than anything the program stores: read as unreadable rather than walked on the stack.
const std::string deeplyNested = "{\"a\":" + std::string(60000, '[') + std::string(60000, ']') + "}";

// Only an object counts as raw data. Valid JSON of another kind, such as an array or a number, is
// replaced by an empty object just like broken text, so code using raw can rely on its being an
// object.
TEST(DecodeEvent, RawThatIsNotAJsonObjectReadsAsAnEmptyObject) {
    struct Case {
        const char* name;
        Value raw;
        nlohmann::json expected;
    };
    const Case cases[] = {
        {"an object", std::string(R"({"sha":"abc","n":2})"), nlohmann::json{{"sha", "abc"}, {"n", 2}}},
        {"an array", std::string("[1,2]"), nlohmann::json::object()},
        {"JSON null", std::string("null"), nlohmann::json::object()},
        {"an empty text", std::string(""), nlohmann::json::object()},
        {"broken JSON", std::string(R"({"sha": )"), nlohmann::json::object()},
        {"a JSON number", std::string("42"), nlohmann::json::object()},
        {"a JSON text", std::string(R"("hello")"), nlohmann::json::object()},
        {"SQL NULL", Value{}, nlohmann::json::object()},
        {"an object nesting 60,000 lists", deeplyNested, nlohmann::json::object()},
    };
    Store store;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases insert the same external id into one shared database, so the previous row has
        // to go first.
        store.db.execute("DELETE FROM events");
        store.db.execute(
            "INSERT INTO events (source, external_id, type, occurred_at, ended_at, title, raw, highlighted) "
            "VALUES ('manual', 'x', 'note', '2025-03-04 10:00:00', '', 'Note', ?, 1)",
            {c.raw});
        auto events = listEvents(store.db, march4, march4 + 24h);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].raw, c.expected);
        EXPECT_FALSE(events[0].endedAt) << "an empty ended_at reads as none";
        EXPECT_TRUE(events[0].highlighted);
    }
}

// Less strict than the reading of an event's raw column: arrays and numbers are kept, even 0. An
// integer column value gives the fallback, since only text is parsed.
TEST(ParseJsonOr, GivesTheFallbackForAnythingButReadableNonNullJson) {
    struct Case {
        const char* name;
        Value value;
        nlohmann::json expected;
    };
    // Differs from what the texts below parse to, so a returned fallback cannot be mistaken for a
    // parsed value.
    const auto fallback = nlohmann::json{{"fallback", true}};
    const Case cases[] = {
        {"SQL NULL", Value{}, fallback},
        {"a number value", Value{std::int64_t{3}}, fallback},
        {"an empty text", std::string(""), fallback},
        {"JSON null", std::string("null"), fallback},
        {"unreadable text", std::string("{nope"), fallback},
        {"an object nesting 60,000 lists", deeplyNested, fallback},
        {"an array", std::string("[1,2]"), nlohmann::json{1, 2}},
        {"a JSON number", std::string("0"), nlohmann::json(0)},
        {"an object", std::string(R"({"a":[true]})"), nlohmann::json{{"a", {true}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseJsonOr(c.value, fallback), c.expected);
    }
}

TEST(DecodeEvent, FindsTheColumnsByNameInAnyOrder) {
    Store store;
    store.collect({commit(7)});
    // Putting created_at in front shifts the other columns by one and makes it appear twice, and
    // the last column is unknown to an event. Reading by position would therefore fill the wrong
    // members.
    auto rows = store.db.select("SELECT created_at, *, 'x' AS other FROM events");
    ASSERT_EQ(rows.size(), 1u);
    auto event = decodeEvent(rows[0]);
    EXPECT_EQ(event.externalId, "sha7");
    EXPECT_EQ(event.occurredAt, march4 + 7min);
    EXPECT_EQ(event.title, "Commit 7");
    EXPECT_EQ(event.project, "acme/app");
    EXPECT_FALSE(event.ref);
    EXPECT_FALSE(event.highlighted);
    EXPECT_EQ(event.raw, nlohmann::json::object());
}

// Rows that an older import or another program left with a date in no known form: each is left out
// and counted, and every other row of the span is read.
TEST(ListEvents, ARowWhoseDatesCannotBeReadIsLeftOutAndCountedNotFailingTheSpan) {
    Store store;
    store.collect({commit(1), commit(2)});
    // The three placeholders are the external id, the start and the end, so each row below can
    // break one date at a time.
    const char* insert =
        "INSERT INTO events (source, external_id, type, occurred_at, ended_at, title) VALUES ('teams', ?, "
        "'meeting', ?, ?, 'Bad')";
    store.db.execute(insert, {"start", "2025-03-04 10:00:00 on Tuesday", Value{}});
    store.db.execute(insert, {"end", "2025-03-04 10:00:00", "1764583200"});
    store.db.execute(insert, {"number", "1764583200", Value{}});

    std::size_t unreadable = 0;
    auto events = listEvents(store.db, march4, march4 + 24h, EventFilter::all, &unreadable);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].externalId, "sha1");
    EXPECT_EQ(events[1].externalId, "sha2");
    EXPECT_EQ(unreadable, 2u) << "the number sorts before every day and is never in a span";
    EXPECT_EQ(listEvents(store.db, march4, march4 + 24h).size(), 2u) << "counting is optional";

    // Without a span all five rows come back: the two commits first, then the three bad ones. The
    // row with the number is included here, and it must be refused by readableEvent and
    // decodeEvent alike.
    auto rows = store.db.select("SELECT " + std::string(eventColumns) + " FROM events ORDER BY id");
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_TRUE(readableEvent(rows[0]));
    for (std::size_t i = 2; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(readableEvent(rows[i]));
        EXPECT_THROW(decodeEvent(rows[i]), std::runtime_error);
    }
}

TEST(LastEventBefore, PassesOverATextThatIsNoDate) {
    Store store;
    store.collect({commit(1)});
    store.db.execute(
        "INSERT INTO events (source, external_id, type, occurred_at, title) VALUES ('teams', 'n', 'meeting', "
        "'2025-03-04 23:59 or so', 'Bad')");
    // As text the bad value is the latest one before the bound, so a plain maximum would pick it.
    // The search has to go on to the commit one minute after midnight.
    EXPECT_EQ(lastEventBefore(store.db, march4 + 24h), march4 + 1min);
    // The commit lies after this bound, so there is no event to give and the answer is empty, not
    // an error.
    EXPECT_EQ(lastEventBefore(store.db, march4), std::nullopt);
}

// Past its last second the database form would write "10000-…", which sorts before every stored
// time: a span ending there still reaches everything before it.
TEST(ListEvents, ASpanEndingPastTheYear9999ReachesTheEventsBeforeIt) {
    Store store;
    store.collect({commit(1)});
    store.db.execute(
        "INSERT INTO events (source, external_id, type, occurred_at, title) VALUES ('manual', 'late', "
        "'note', '9999-12-31 22:00:00', 'Late')");
    // Adding 48 hours gives 2 January of the year 10000, one digit too long for dates that are
    // compared as text.
    auto lastDay = fromDbTime("9999-12-31 00:00:00");
    EXPECT_EQ(listEvents(store.db, lastDay, lastDay + 48h).size(), 1u);
    EXPECT_EQ(listEvents(store.db, march4, lastDay + 48h).size(), 2u);
    EXPECT_EQ(lastEventBefore(store.db, lastDay + 48h), lastDay + 22h);
}
