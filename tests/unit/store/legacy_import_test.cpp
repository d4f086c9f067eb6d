/*
 * Runs the legacy import between two real SQLite databases and compares both the counts it returns
 * and the rows it leaves behind. A test starts from a fresh Stores, creates the legacy tables it
 * wants, fills them, and only then imports, since the legacy side starts without tables while the
 * destination is already migrated. Taken together, the cases pin three rules: importing again adds
 * nothing, rows already in the destination win except that a highlight can be added, and events go
 * in by batches of 500, so a failure keeps the batches finished before it.
 */
#include "store/legacy_import.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/time.h"
#include "store/database.h"
#include "store/event_store.h"
#include "store/migrations.h"
#include "support/temp_dir.h"

using namespace mirelda::store;
using mirelda::testing::TempConfigDir;
using mirelda::testing::TempDir;

namespace {

// The previous tool's tables, with a column of its own that the import ignores.
constexpr const char* legacyEventsTable =
    "CREATE TABLE events (id INTEGER PRIMARY KEY AUTOINCREMENT, source TEXT, external_id TEXT, type TEXT, "
    "occurred_at DATETIME, ended_at DATETIME, title TEXT, project TEXT, ref TEXT, url TEXT, detail TEXT, "
    "raw TEXT, highlighted TINYINT(1) DEFAULT 0, created_at DATETIME, updated_at DATETIME, user_id INTEGER)";

// The pair of databases an import works on. Member order matters: config is in place before
// openDatabase() runs without a path, and dir exists before legacy opens a file inside it.
// Destruction runs the other way round, so both connections close before their directories go.
struct Stores {
    TempConfigDir config;
    TempDir dir;
    Database mirelda = openDatabase();
    Database legacy = openDatabase((dir / "database.sqlite").string());

    // Only the destination gets the schema. Legacy stays without tables, so that a test can leave
    // out a table or a column and see how the import copes.
    Stores() { runMigrations(mirelda); }

    // Only the id, the external id and the highlight vary; the title is built from the external
    // id, so a mixed-up row shows. The other columns are the same for each row, and tests that
    // need a bad value UPDATE it afterwards. The legacy table must exist by then.
    void addLegacyEvent(std::int64_t id, const std::string& externalId, std::int64_t highlighted = 0) const {
        legacy.execute(
            "INSERT INTO events (id, source, external_id, type, occurred_at, ended_at, title, project, ref, "
            "url, "
            "detail, raw, highlighted, created_at, updated_at, user_id) VALUES (?, 'gitlab', ?, 'push', "
            "'2024-11-05 09:12:00', NULL, ?, 'grp/app', 'QWTR-7', 'https://gitlab.example/x', 'main', "
            "'{\"ref\": \"main\"}', ?, '2024-11-05 10:00:00', '2024-11-06 10:00:00', 1)",
            {Value{id}, externalId, "Pushed " + externalId, Value{highlighted}});
    }

    // Every row of the table, as text, for before/after comparisons.
    std::vector<std::string> dump(const std::string& table) const {
        // One string per row, each value followed by a bar, so an empty text still takes its place
        // between two bars. A NULL and the text 'NULL' look the same here. Sorting on the first
        // column (id, key or source) makes the order predictable for comparisons with a literal
        // list.
        std::vector<std::string> lines;
        for (const auto& row : mirelda.select("SELECT * FROM " + table + " ORDER BY 1")) {
            std::string line;
            for (const auto& value : row.values()) {
                line += textOf(value).value_or("NULL") + "|";
            }
            lines.push_back(line);
        }
        return lines;
    }
    std::int64_t count(const std::string& table) const {
        // COUNT(*) gives one row with an integer even for an empty table, so taking row 0 and
        // dereferencing the result holds as long as the table exists.
        return *integerOf(mirelda.select("SELECT COUNT(*) AS n FROM " + table)[0]["n"]);
    }
};

// For single columns. A NULL reads as "<NULL>" here, unlike the bare "NULL" of dump, so expected
// values cannot be moved between the two unchanged.
std::string text(const Value& v) {
    return textOf(v).value_or("<NULL>");
}

// Swaps the ids of the first two rows stored in the events table's only page, as a damaged file can
// have them: the table then gives its rows back out of the order of their ids.
void swapFirstTwoEventIds(const std::filesystem::path& file, std::int64_t rootPage, std::int64_t pageSize) {
    // The whole file is held in memory, patched and written back. Binary mode on both streams
    // keeps each byte as it is, and the temporary streams close at the end of their statements, so
    // the file is complete when the function returns.
    std::string bytes(std::filesystem::file_size(file), '\0');
    std::ifstream(file, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // SQLite numbers pages from 1, so page 2 with 4096-byte pages starts at byte 4096.
    auto page = static_cast<std::size_t>((rootPage - 1) * pageSize);
    // The cast to unsigned matters: where char is signed, a byte such as 0x8D would turn negative
    // and spoil the shifts and ORs below. Using at() makes an offset past the end throw instead of
    // reading stray memory.
    auto byteAt = [&](std::size_t at) { return static_cast<unsigned char>(bytes.at(at)); };
    // 0x0D marks a leaf page of a table, the only kind whose cells hold rows directly. A failed
    // ASSERT leaves this helper alone, before anything is written; the caller goes on, and its own
    // check that id 40 comes first then fails.
    ASSERT_EQ(byteAt(page), 0x0D) << "the events table fits one leaf page";
    // Bytes 3 and 4 of the page header hold the cell count, high byte first. Two cells are needed
    // for a swap.
    ASSERT_GE(byteAt(page + 3) << 8 | byteAt(page + 4), 2);
    // A cell is the payload's length then the row's id, both varints; these ids take one byte.
    auto idOfCell = [&](int cell) {
        // The cell pointers follow the 8-byte header, two bytes each, high byte first: cell 0 at
        // page + 8, cell 1 at page + 10. Each is an offset from the start of the page, hence the
        // added page.
        std::size_t at = page + (byteAt(page + 8 + 2 * cell) << 8 | byteAt(page + 9 + 2 * cell));
        // A varint goes on while the high bit is set. The loop stops on the last byte of the
        // payload length, and the id is the byte after it.
        while (byteAt(at) & 0x80) {
            ++at;
        }
        return at + 1;
    };
    // Only the id bytes change places; payloads and pointers stay. Rows stored as 2, 40 now read
    // as 40, 2. An id above 127 would take more than one byte, and swapping a single byte of it
    // would give another id altogether.
    std::swap(bytes.at(idOfCell(0)), bytes.at(idOfCell(1)));
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

TEST(LegacyImport, CopiesEventsTitlesAndCheckpointsAndAddsNothingTheSecondTime) {
    Stores s;
    s.legacy.execute(legacyEventsTable);
    s.legacy.execute("CREATE TABLE tickets (key TEXT PRIMARY KEY, summary TEXT, fetched_at DATETIME)");
    s.legacy.execute(
        "CREATE TABLE sync_states (source TEXT PRIMARY KEY, synced_until DATETIME, last_run_at DATETIME, "
        "last_error TEXT)");
    s.legacy.execute("CREATE TABLE migrations (id INTEGER PRIMARY KEY, migration TEXT)");
    s.addLegacyEvent(1, "e1");
    // The only highlighted row, and the one read back below, so a flag that was dropped or set for
    // all rows would not go unnoticed together with its other columns.
    s.addLegacyEvent(2, "e2", 1);
    s.addLegacyEvent(3, "e3");
    // The second ticket has no summary: it still counts as imported, and its NULL is kept.
    s.legacy.execute(
        "INSERT INTO tickets VALUES ('QWTR-7', 'Login form', '2024-11-05 10:00:00'), "
        "('QWTR-8', NULL, '2024-11-05 10:00:00')");
    s.legacy.execute(
        "INSERT INTO sync_states VALUES ('gitlab', '2024-11-06 00:00:00', '2024-11-06 00:05:00', "
        "'HTTP 500 from gitlab.example: oops')");

    auto first = importLegacyDatabase(s.mirelda, s.legacy);
    EXPECT_EQ(first.events, 3);
    EXPECT_EQ(first.tickets, 2);
    EXPECT_EQ(first.syncStates, 1);

    auto rows = s.mirelda.select("SELECT * FROM events WHERE external_id = 'e2'");
    ASSERT_EQ(rows.size(), 1u);
    const auto& e2 = rows[0];
    EXPECT_EQ(text(e2["source"]), "gitlab");
    EXPECT_EQ(text(e2["type"]), "push");
    EXPECT_EQ(text(e2["occurred_at"]), "2024-11-05 09:12:00");
    EXPECT_EQ(text(e2["ended_at"]), "<NULL>");
    EXPECT_EQ(text(e2["title"]), "Pushed e2");
    EXPECT_EQ(text(e2["project"]), "grp/app");
    EXPECT_EQ(text(e2["ref"]), "QWTR-7");
    EXPECT_EQ(text(e2["url"]), "https://gitlab.example/x");
    EXPECT_EQ(text(e2["detail"]), "main");
    // The space after the colon is what tells the two apart: parsing and dumping with
    // nlohmann::json would give {"ref":"main"}.
    EXPECT_EQ(text(e2["raw"]), R"({"ref": "main"})") << "raw is copied as the legacy text, not re-encoded";
    EXPECT_EQ(text(e2["highlighted"]), "1");
    EXPECT_EQ(text(e2["created_at"]), "2024-11-05 10:00:00");
    EXPECT_EQ(text(e2["updated_at"]), "2024-11-06 10:00:00");
    EXPECT_EQ(s.dump("tickets"), (std::vector<std::string>{"QWTR-7|Login form|2024-11-05 10:00:00|",
                                                           "QWTR-8|NULL|2024-11-05 10:00:00|"}));
    EXPECT_EQ(s.dump("sync_states"),
              (std::vector<std::string>{"gitlab|2024-11-06 00:00:00|2024-11-06 00:05:00|"
                                        "HTTP 500 from gitlab.example: oops|"}));

    // A full dump, timestamps included, so that a second run which rewrote a row without adding
    // one would be caught too; the counts alone would not show it.
    auto events = s.dump("events");
    auto second = importLegacyDatabase(s.mirelda, s.legacy);
    EXPECT_EQ(second.events, 0);
    EXPECT_EQ(second.tickets, 0);
    EXPECT_EQ(second.syncStates, 0);
    EXPECT_EQ(s.dump("events"), events);
    EXPECT_EQ(s.count("tickets"), 2);
    EXPECT_EQ(s.count("sync_states"), 1);
}

TEST(LegacyImport, MissingEventColumnsComeAsNullAndNoHighlight) {
    Stores s;
    s.legacy.execute(
        "CREATE TABLE events (id INTEGER PRIMARY KEY, source TEXT, external_id TEXT, type TEXT, "
        "occurred_at TEXT, title TEXT)");
    // Legacy id 4 on purpose: the row below comes out with id 1, so the destination numbers events
    // itself and identity rests on other columns than the id.
    s.legacy.execute(
        "INSERT INTO events VALUES (4, 'jira', 'QWTR-1', 'issue_created', '2024-01-02 03:04:05', "
        "'Create the form')");

    auto result = importLegacyDatabase(s.mirelda, s.legacy);
    EXPECT_EQ(result.events, 1);
    EXPECT_EQ(result.tickets, 0) << "no tickets table";
    EXPECT_EQ(result.syncStates, 0) << "no sync_states table";
    EXPECT_EQ(
        s.dump("events"),
        (std::vector<std::string>{"1|jira|QWTR-1|issue_created|2024-01-02 03:04:05|NULL|Create the form|NULL|"
                                  "NULL|NULL|NULL|NULL|0|NULL|NULL|"}));
    auto events = listEvents(s.mirelda, mirelda::base::fromDbTime("2024-01-02"),
                             mirelda::base::fromDbTime("2024-01-03"));
    ASSERT_EQ(events.size(), 1u);
    // The raw column is NULL in the table, and listEvents gives it back as an empty JSON object,
    // so readers need no special case for it.
    EXPECT_EQ(events[0].raw, nlohmann::json::object());
}

TEST(LegacyImport, ReadsEveryEventOnceAcrossIdGapsAndBatches) {
    Stores s;
    s.legacy.execute(legacyEventsTable);
    // 1,203 events: ids stepping by 3, then a jump, so batches of 500 end at ids that are no multiple
    // of 500 and most ids in between are missing.
    std::vector<std::int64_t> ids;
    for (std::int64_t i = 0; i < 1200; ++i) {
        // Ids run 1, 4, 7 up to 3598. The 500th is 1 + 499 * 3 = 1498 and the 1000th is 2998,
        // which leaves 203 events for a third batch. Paging by ranges of ids, or stopping at the
        // first empty range, would miss the rows at 100000 and 250000.
        ids.push_back(1 + i * 3);
    }
    ids.insert(ids.end(), {100000, 100001, 250000});
    // One transaction for all the inserts; otherwise SQLite would commit each of the 1,203 on its
    // own, which is far slower on a file.
    s.legacy.execute("BEGIN");
    for (auto id : ids) {
        s.addLegacyEvent(id, "e" + std::to_string(id));
    }
    s.legacy.execute("COMMIT");

    auto result = importLegacyDatabase(s.mirelda, s.legacy);
    EXPECT_EQ(result.events, 1203);
    // The set drops duplicates, so 1,203 distinct ids next to a reported count of 1,203 means none
    // was skipped and none was counted twice.
    std::set<std::string> seen;
    for (const auto& row : s.mirelda.select("SELECT external_id FROM events")) {
        seen.insert(text(row["external_id"]));
    }
    EXPECT_EQ(seen.size(), 1203u);
    EXPECT_TRUE(seen.contains("e250000"));
    EXPECT_TRUE(seen.contains("e1"));
}

TEST(LegacyImport, AFileWhoseEventsComeOutOfOrderStopsWithAClearMessageInsteadOfReadingForever) {
    Stores s;
    s.legacy.execute(legacyEventsTable);
    // Both ids must stay below 128, so that each is a single byte in the file, as the swap
    // requires.
    s.addLegacyEvent(2, "e2");
    s.addLegacyEvent(40, "e40");
    // The page number and page size have to be asked for while the connection is open; the byte
    // editing below has no other way to find the table.
    auto rootPage = *integerOf(
        s.legacy.select("SELECT rootpage FROM sqlite_master WHERE name = 'events'")[0]["rootpage"]);
    auto pageSize = *integerOf(s.legacy.select("PRAGMA page_size")[0]["page_size"]);
    auto file = s.dir / "database.sqlite";
    // Closed before the bytes are edited, so that no open connection holds the file or keeps the
    // old page in its cache. The damaged file is then read through a new one.
    s.legacy.close();
    swapFirstTwoEventIds(file, rootPage, pageSize);

    Database damaged = openDatabase(file.string(), OpenMode::mustExist);
    // Proves the damage took effect before the import is tried: with sound data the first id would
    // be 2, and the test would say nothing about disorder.
    ASSERT_EQ(damaged.select("SELECT id FROM events WHERE id > 0 ORDER BY id").front()["id"],
              Value{std::int64_t{40}})
        << "the ids come out of order";
    try {
        importLegacyDatabase(s.mirelda, damaged);
        // Reached only if no exception came. An exception of another type than std::runtime_error
        // is not caught here and fails the test as well.
        FAIL() << "the import of a damaged file succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "This file is damaged: its events do not come in the order of their ids, so the import "
                     "stopped there (the events read before were imported; importing again adds none "
                     "twice).");
    }
    // The rows read before the damage showed are in, once each.
    EXPECT_EQ(s.count("events"), 2);
}

TEST(LegacyImport, AHighlightIsAddedButNeverRemovedAndKnownEventsKeepTheirColumns) {
    // One combination of flags on the two sides, with the flag expected here afterwards. The
    // result is 1 when either side is set, and any non-zero legacy value is stored as 1.
    struct Case {
        const char* name;
        std::int64_t legacyHighlight;
        bool highlightedHere;
        const char* expected;
    };
    const Case cases[] = {
        {"highlighted in the legacy file only", 1, false, "1"},
        {"highlighted here only", 0, true, "1"},
        {"highlighted in neither", 0, false, "0"},
        {"highlighted in both", 1, true, "1"},
        {"a legacy flag of 2 counts as highlighted", 2, false, "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New databases for each case, so that a highlight set by one case cannot leak into the
        // next.
        Stores s;
        s.legacy.execute(legacyEventsTable);
        s.addLegacyEvent(1, "e1", c.legacyHighlight);
        // Same source and external id as the legacy event, but another minute, title, raw and
        // timestamps. If the import overwrote any of those columns, the dump below would differ.
        s.mirelda.execute(
            "INSERT INTO events (source, external_id, type, occurred_at, title, raw, highlighted, "
            "created_at, "
            "updated_at) VALUES ('gitlab', 'e1', 'push', '2024-11-05 09:13:00', 'Collected here', '{}', ?, "
            "'2025-01-01 00:00:00', '2025-01-02 00:00:00')",
            {flag(c.highlightedHere)});
        auto result = importLegacyDatabase(s.mirelda, s.legacy);
        // An event already here counts as zero even when its highlight was just added. Its
        // updated_at stays at 2025-01-02 as well.
        EXPECT_EQ(result.events, 0);
        EXPECT_EQ(
            s.dump("events"),
            (std::vector<std::string>{std::string("1|gitlab|e1|push|2024-11-05 09:13:00|NULL|Collected here|"
                                                  "NULL|NULL|NULL|NULL|{}|") +
                                      c.expected + "|2025-01-01 00:00:00|2025-01-02 00:00:00|"}));
    }
}

TEST(LegacyImport, TitlesAndCheckpointsAlreadyHereWin) {
    Stores s;
    s.legacy.execute(legacyEventsTable);
    s.legacy.execute("CREATE TABLE tickets (key TEXT PRIMARY KEY, summary TEXT, fetched_at DATETIME)");
    s.legacy.execute(
        "CREATE TABLE sync_states (source TEXT PRIMARY KEY, synced_until DATETIME, last_run_at DATETIME, "
        "last_error TEXT)");
    s.legacy.execute(
        "INSERT INTO tickets VALUES ('QWTR-7', 'Old title', '2024-01-01 00:00:00'), "
        "('QWTR-9', 'Only there', '2024-01-01 00:00:00')");
    s.legacy.execute(
        "INSERT INTO sync_states VALUES ('github', '2024-01-01 00:00:00', '2024-01-01 00:00:00', NULL)");
    s.mirelda.execute("INSERT INTO tickets VALUES ('QWTR-7', 'New title', '2025-06-01 00:00:00')");
    s.mirelda.execute(
        "INSERT INTO sync_states VALUES ('github', '2025-06-01 00:00:00', '2025-06-01 00:00:00', NULL)");

    auto result = importLegacyDatabase(s.mirelda, s.legacy);
    EXPECT_EQ(result.events, 0);
    // Of two legacy tickets only QWTR-9 is new. QWTR-7 keeps the title it has here and is not
    // counted.
    EXPECT_EQ(result.tickets, 1);
    EXPECT_EQ(result.syncStates, 0);
    EXPECT_EQ(s.dump("tickets"), (std::vector<std::string>{"QWTR-7|New title|2025-06-01 00:00:00|",
                                                           "QWTR-9|Only there|2024-01-01 00:00:00|"}));
    EXPECT_EQ(s.dump("sync_states"),
              (std::vector<std::string>{"github|2025-06-01 00:00:00|2025-06-01 00:00:00|NULL|"}));
}

// The previous tool wrote some timestamps as seconds since 1970: they become the database form, so
// that the event lands on its day and text order stays time order.
TEST(LegacyImport, TimestampsStoredAsNumbersComeInTheDatabaseForm) {
    Stores s;
    s.legacy.execute(legacyEventsTable);
    s.legacy.execute("CREATE TABLE tickets (key TEXT PRIMARY KEY, summary TEXT, fetched_at DATETIME)");
    s.legacy.execute(
        "CREATE TABLE sync_states (source TEXT PRIMARY KEY, synced_until DATETIME, last_run_at DATETIME, "
        "last_error TEXT)");
    // The quoted '1730800001' goes into a DATETIME column, to which SQLite gives numeric affinity,
    // so it is stored as an integer like its neighbours.
    s.legacy.execute(
        "INSERT INTO events (id, source, external_id, type, occurred_at, ended_at, title, created_at, "
        "updated_at) "
        "VALUES (1, 'teams', 'm1', 'meeting', 1730797920, 1730799720.5, 'Daily', 1730800000, '1730800001')");
    // Other forms the database reads are written in its own form too.
    s.legacy.execute(
        "INSERT INTO events (id, source, external_id, type, occurred_at, ended_at, title) "
        "VALUES (2, 'teams', 'm2', 'meeting', '2024-11-05T10:30:00+01:00', '', 'Sync'), "
        "(3, 'gitlab', 'c3', 'commit', '2024-11-06', NULL, 'Fix')");
    s.legacy.execute("INSERT INTO tickets VALUES ('QWTR-7', 'Login form', 1730800000)");
    s.legacy.execute("INSERT INTO sync_states VALUES ('teams', 1730800000, 1730800001.25, NULL)");

    auto result = importLegacyDatabase(s.mirelda, s.legacy);
    EXPECT_EQ(result.events, 3);
    EXPECT_EQ(s.dump("events").size(), 3u);
    auto rows = s.mirelda.select(
        "SELECT occurred_at, ended_at, created_at, updated_at, typeof(occurred_at) AS t FROM events ORDER BY "
        "id");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(text(rows[0]["occurred_at"]), "2024-11-05 09:12:00");
    // 1730799720.5 is half an hour and half a second after the start at 09:12:00. The fraction is
    // cut off, not rounded up to 09:42:01; the .25 in sync_states goes the same way.
    EXPECT_EQ(text(rows[0]["ended_at"]), "2024-11-05 09:42:00");
    EXPECT_EQ(text(rows[0]["created_at"]), "2024-11-05 09:46:40");
    EXPECT_EQ(text(rows[0]["updated_at"]), "2024-11-05 09:46:41");
    // A number left in the column would sort before any text in SQLite, whatever its date, so the
    // storage type is checked besides the value.
    EXPECT_EQ(text(rows[0]["t"]), "text");
    // The offset is applied: 10:30 at +01:00 is 09:30 in UTC, the zone of the stored form.
    EXPECT_EQ(text(rows[1]["occurred_at"]), "2024-11-05 09:30:00");
    EXPECT_EQ(text(rows[1]["ended_at"]), "<NULL>");
    EXPECT_EQ(text(rows[2]["occurred_at"]), "2024-11-06 00:00:00");
    EXPECT_EQ(s.dump("tickets"), (std::vector<std::string>{"QWTR-7|Login form|2024-11-05 09:46:40|"}));
    EXPECT_EQ(s.dump("sync_states"),
              (std::vector<std::string>{"teams|2024-11-05 09:46:40|2024-11-05 09:46:41|NULL|"}));

    auto day = mirelda::base::fromDbTime("2024-11-05 00:00:00");
    // Two of the three events: the commit sits at 2024-11-06 00:00:00, exactly the end of the
    // range, which is exclusive.
    EXPECT_EQ(listEvents(s.mirelda, day, day + std::chrono::hours(24)).size(), 2u);
}

// A row whose dates no reader could place would be counted as imported and then break, or hide from,
// whatever reads it: it is left out, and the result says how many.
TEST(LegacyImport, RowsWhoseDatesCannotBeReadAreLeftOutAndCounted) {
    Stores s;
    s.legacy.execute(legacyEventsTable);
    s.legacy.execute(
        "CREATE TABLE sync_states (source TEXT PRIMARY KEY, synced_until DATETIME, last_run_at DATETIME, "
        "last_error TEXT)");
    s.addLegacyEvent(1, "e1");
    s.addLegacyEvent(2, "e2", 1);
    s.addLegacyEvent(3, "e3");
    s.addLegacyEvent(4, "e4");
    // Three ways to be unreadable: words, an hour of 25 in the optional end date, and a number far
    // beyond any calendar. One bad date is enough to leave out a new event.
    s.legacy.execute("UPDATE events SET occurred_at = 'last Tuesday' WHERE id = 2");
    s.legacy.execute("UPDATE events SET ended_at = '2024-11-05 25:00:00' WHERE id = 3");
    s.legacy.execute("UPDATE events SET occurred_at = 1e300 WHERE id = 4");
    s.legacy.execute(
        "INSERT INTO sync_states VALUES ('github', 'not a date', '2024-11-06 00:05:00', NULL), "
        "('jira', '2024-11-06 00:00:00', 'soon', NULL), "
        "('gitlab', '2024-11-06 00:00:00', '2024-11-06 00:05:00', NULL)");
    // Already here: its highlight still comes across, whatever the legacy row's date.
    s.mirelda.execute(
        "INSERT INTO events (source, external_id, type, occurred_at, title) VALUES ('gitlab', 'e2', 'push', "
        "'2024-11-05 09:12:00', 'Pushed e2')");

    auto result = importLegacyDatabase(s.mirelda, s.legacy);
    // The four legacy events add up as one imported (e1), two left out (e3 and e4) and one already
    // here (e2). That last one is in neither count, despite its unreadable date.
    EXPECT_EQ(result.events, 1);
    EXPECT_EQ(result.unreadableEvents, 2);
    EXPECT_EQ(result.syncStates, 1);
    EXPECT_EQ(result.unreadableSyncStates, 2);
    EXPECT_EQ(importedText(result),
              "Imported 1 event(s), 0 ticket title(s), 1 sync checkpoint(s). Left out 2 event(s) and 2 sync "
              "checkpoint(s) whose dates cannot be read.");
    EXPECT_EQ(
        text(s.mirelda.select("SELECT highlighted FROM events WHERE external_id = 'e2'")[0]["highlighted"]),
        "1");
    EXPECT_EQ(s.dump("sync_states"),
              (std::vector<std::string>{"gitlab|2024-11-06 00:00:00|2024-11-06 00:05:00|NULL|"}));

    // Counts that are not named keep their defaults, which shows that the sentence names only the
    // kind of row that was left out, and joins the two with "and" only when both occur.
    EXPECT_EQ(importedText({.events = 3, .tickets = 1, .syncStates = 0, .unreadableEvents = 1}),
              "Imported 3 event(s), 1 ticket title(s), 0 sync checkpoint(s). Left out 1 event(s) whose dates "
              "cannot be read.");
    EXPECT_EQ(importedText({.events = 3, .tickets = 1, .syncStates = 0, .unreadableSyncStates = 1}),
              "Imported 3 event(s), 1 ticket title(s), 0 sync checkpoint(s). Left out 1 sync checkpoint(s) "
              "whose dates cannot be read.");
}

TEST(LegacyImport, AFileWithoutEventsIsRefusedAndNothingIsCopied) {
    Stores s;
    s.legacy.execute("CREATE TABLE tickets (key TEXT PRIMARY KEY, summary TEXT, fetched_at DATETIME)");
    // A ticket that could be copied is there on purpose: the count of 0 at the end shows that the
    // refusal comes before any other table is imported.
    s.legacy.execute("INSERT INTO tickets VALUES ('QWTR-7', 'Login form', '2024-01-01 00:00:00')");
    try {
        importLegacyDatabase(s.mirelda, s.legacy);
        FAIL() << "imported a file without events";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(
            e.what(),
            "This file has no Mirelda events: pick the database/database.sqlite of the Laravel project.");
    }
    EXPECT_EQ(s.count("tickets"), 0);
}

TEST(LegacyImport, ARowBreakingTheSchemaFailsWithTheDatabaseMessageAndKeepsEarlierBatches) {
    Stores s;
    s.legacy.execute(legacyEventsTable);
    s.legacy.execute("BEGIN");
    for (std::int64_t id = 1; id <= 600; ++id) {
        s.addLegacyEvent(id, "e" + std::to_string(id));
    }
    s.legacy.execute("COMMIT");
    // The legacy table allows a NULL title, the destination does not. Row 550 falls in the second
    // batch, ids 501 to 600.
    s.legacy.execute("UPDATE events SET title = NULL WHERE id = 550");
    try {
        importLegacyDatabase(s.mirelda, s.legacy);
        FAIL() << "imported a NULL title";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "NOT NULL constraint failed: events.title");
    }
    // The first batch stays. Rows 501 to 549 were fine, but they go with the batch that failed, so
    // the count is 500 and not 549.
    EXPECT_EQ(s.count("events"), 500);

    s.legacy.execute("UPDATE events SET title = 'Fixed' WHERE id = 550");
    // The 500 events already here are recognised and not counted again, which leaves exactly the
    // 100 of the second batch.
    EXPECT_EQ(importLegacyDatabase(s.mirelda, s.legacy).events, 100)
        << "running it again completes the import";
}
