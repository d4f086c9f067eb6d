/*
 * Checks the rules for calls and notes typed in by hand: which fields are refused and with what
 * message, how a local day and time become a UTC instant, and how entries are added, updated and
 * deleted in the events table. Entries usually start from validCall() with a few fields changed,
 * so a failure points at the change. The expected dates rest on a FixedClock that is not passed to
 * the tested functions; it must exist before they read the current time and stay alive while they
 * do. Validation and reading work without a database, while the store tests share a fixture that
 * opens one and compare rows before and after a change.
 */
#include "app/manual_entries.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "base/time.h"
#include "store/event_store.h"
#include "store/migrations.h"
#include "support/temp_dir.h"

using namespace mirelda;
using app::FieldMessage;
using app::ManualEntry;
using app::ManualEntryError;
using base::fromDbTime;

namespace {

// The base the cases alter: it has to pass validation as it stands, or each case built on it would
// report extra messages. Its day, 4 March 2025, lies before the clock of each test that uses it,
// and Paris is then one hour ahead of UTC, so 09:00 is stored as 08:00.
ManualEntry validCall() {
    return ManualEntry{.id = std::nullopt,
                       .kind = "call",
                       .title = "Call avec Quenor",
                       .text = std::nullopt,
                       .date = "2025-03-04",
                       .start = "09:00",
                       .end = std::nullopt};
}

// Counts pieces, not bytes: repeat("é", 255) is 255 characters in 510 bytes of UTF-8, which lets
// the length cases tell a character limit from a byte limit. With times at 0 or below the result
// is empty.
std::string repeat(std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// Goes through parseSettings() with the raw setting names, so zone and project keys are read as
// saved text would be. The zone may be an unknown name; one case relies on that. Without project
// keys no ticket reference is found in an entry.
store::Settings settingsIn(std::string zone, std::string projectKeys = "") {
    return store::parseSettings(
        store::SettingsMap{{"timezone", std::move(zone)}, {"jira.project_keys", std::move(projectKeys)}});
}

}  // namespace

// manualEntryMessages() gets today as a plain day text, so this table needs no clock. The expected
// vectors are compared in order, which fixes the order of the messages as well as their wording:
// kind, title, text, date, start, end.
TEST(ManualEntryValidation, GivesOneMessagePerRefusedFieldInFormOrder) {
    const std::string today = "2025-03-10";
    struct Case {
        const char* name;
        ManualEntry entry;
        std::vector<FieldMessage> expected;
    };
    // Each call changes a new copy of validCall(), so one case can't leak into the next.
    auto with = [](auto change) {
        ManualEntry entry = validCall();
        change(entry);
        return entry;
    };
    // Limits are tested on both sides: 255 and 256 characters for the name, 5000 and 5001 for the
    // text. The characters take two to four bytes each, so a limit counted in bytes would refuse
    // the longest accepted values. Blanks around the name don't count: 2 + 255 + 2 characters
    // still pass.
    const Case cases[] = {
        {"a valid call", validCall(), {}},
        {"a valid note with text and end",
         with([](ManualEntry& e) {
             // Both optional fields are filled here, and 09:30 is after the 09:00 start, so a
             // complete entry gives no message.
             e.kind = "note";
             e.text = "what it was about";
             e.end = "09:30";
         }),
         {}},
        {"a kind that is neither",
         with([](ManualEntry& e) { e.kind = "meeting"; }),
         {{"kind", "Pick a call or a note."}}},
        {"a name of blanks only",
         with([](ManualEntry& e) { e.title = " \t  "; }),
         {{"title", "The name is required."}}},
        {"255 code points outside the basic plane",
         with([](ManualEntry& e) { e.title = repeat("\xF0\x9F\x98\x80", 255); }),
         {}},
        {"256 code points",
         with([](ManualEntry& e) { e.title = repeat("\xF0\x9F\x98\x80", 255) + "a"; }),
         {{"title", "The name must not be longer than 255 characters."}}},
        {"255 characters once trimmed",
         with([](ManualEntry& e) { e.title = "  " + repeat("é", 255) + "  "; }),
         {}},
        {"5000 characters of text", with([](ManualEntry& e) { e.text = repeat("€", 5000); }), {}},
        {"5001 characters of text",
         with([](ManualEntry& e) { e.text = repeat("€", 5001); }),
         {{"text", "The text must not be longer than 5000 characters."}}},
        {"a text of blanks counts as none", with([](ManualEntry& e) { e.text = "   "; }), {}},
        {"today", with([](ManualEntry& e) { e.date = "2025-03-10"; }), {}},
        {"a day after today",
         with([](ManualEntry& e) { e.date = "2025-03-11"; }),
         {{"date", "The day cannot be in the future."}}},
        {"a day that does not exist",
         with([](ManualEntry& e) { e.date = "2025-02-29"; }),
         {{"date", "Pick a valid day."}}},
        {"a day in another form",
         with([](ManualEntry& e) { e.date = "04/03/2025"; }),
         {{"date", "Pick a valid day."}}},
        {"no day", with([](ManualEntry& e) { e.date = ""; }), {{"date", "Pick a valid day."}}},
        {"a start without its leading zero",
         with([](ManualEntry& e) { e.start = "9:00"; }),
         {{"start", "The start must be a time (HH:MM)."}}},
        {"a start at hour 24",
         with([](ManualEntry& e) { e.start = "24:00"; }),
         {{"start", "The start must be a time (HH:MM)."}}},
        {"a start at minute 60",
         with([](ManualEntry& e) { e.start = "09:60"; }),
         {{"start", "The start must be a time (HH:MM)."}}},
        {"a start with seconds",
         with([](ManualEntry& e) { e.start = "09:00:00"; }),
         {{"start", "The start must be a time (HH:MM)."}}},
        {"no start",
         with([](ManualEntry& e) { e.start = ""; }),
         {{"start", "The start must be a time (HH:MM)."}}},
        {"an empty end counts as none", with([](ManualEntry& e) { e.end = ""; }), {}},
        {"an end equal to the start",
         with([](ManualEntry& e) { e.end = "09:00"; }),
         {{"end", "The end must be after the start."}}},
        {"an end before the start",
         with([](ManualEntry& e) { e.end = "08:59"; }),
         {{"end", "The end must be after the start."}}},
        {"an end that is no time",
         with([](ManualEntry& e) { e.end = "10h"; }),
         {{"end", "The end must be a time (HH:MM)."}}},
        {"an invalid start with an end before it gives only the start's message",
         with([](ManualEntry& e) {
             // With no valid start there is nothing to compare the end with, so 08:00 isn't
             // reported as too early even though it is a valid time.
             e.start = "25:00";
             e.end = "08:00";
         }),
         {{"start", "The start must be a time (HH:MM)."}}},
        {"an invalid start with an end after it gives only the start's message",
         with([](ManualEntry& e) {
             // The end is a valid time here, so the single message shows that a bad start doesn't
             // spill over to the end field.
             e.start = "nine";
             e.end = "23:59";
         }),
         {{"start", "The start must be a time (HH:MM)."}}},
        {"an invalid start and an end that is no time each get their own message",
         with([](ManualEntry& e) {
             // The form of the end is checked even when the start is invalid; only the comparison
             // of the two is dropped.
             e.start = "";
             e.end = "later";
         }),
         {{"start", "The start must be a time (HH:MM)."}, {"end", "The end must be a time (HH:MM)."}}},
        {"every field wrong at once",
         with([](ManualEntry& e) {
             // Each field breaks a rule of its own, so the result must hold six messages; checking
             // that stopped at the first fault would return one. The date is well formed but far
             // after today, which picks the future message and not the one for an invalid day.
             e.kind = "";
             e.title = "";
             e.text = repeat("x", 5001);
             e.date = "2999-01-01";
             e.start = "x";
             e.end = "y";
         }),
         {{"kind", "Pick a call or a note."},
          {"title", "The name is required."},
          {"text", "The text must not be longer than 5000 characters."},
          {"date", "The day cannot be in the future."},
          {"start", "The start must be a time (HH:MM)."},
          {"end", "The end must be a time (HH:MM)."}}},
    };
    for (const auto& c : cases) {
        // Adds the case's name to a failure, since all cases share the one expectation below.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app::manualEntryMessages(c.entry, today), c.expected);
    }
}

TEST(ManualEntryValidation, TheErrorCarriesTheFieldsAndTheirMessagesOnePerLine) {
    // Noon UTC is 13:00 in Paris, still 10 March, so the entry's day, 11 March, is one day too
    // late.
    base::FixedClock clock(fromDbTime("2025-03-10 12:00:00"));
    ManualEntry entry = validCall();
    entry.title = "   ";
    entry.date = "2025-03-11";
    // Equal to the start of validCall(), and an end must be strictly later.
    entry.end = "09:00";
    try {
        app::readManualEntry(entry, settingsIn("Europe/Paris"));
        // Reached when nothing was thrown. FAIL() also leaves the test, so an accepted entry can't
        // pass by skipping the catch block.
        FAIL() << "accepted";
    } catch (const ManualEntryError& refused) {
        // The fields in between, kind, text and start, are valid and leave no empty slot in the
        // list.
        EXPECT_EQ(refused.errors(), (std::vector<FieldMessage>{{"title", "The name is required."},
                                                               {"date", "The day cannot be in the future."},
                                                               {"end", "The end must be after the start."}}));
        // what() joins the same messages in the same order with a newline between them and none at
        // the end. The field names aren't part of the text.
        EXPECT_STREQ(
            refused.what(),
            "The name is required.\nThe day cannot be in the future.\nThe end must be after the start.");
        // Invalid input of the user: a command exits with status 2 on it.
        EXPECT_NE(dynamic_cast<const base::UsageError*>(&refused), nullptr);
    }
}

TEST(ManualEntryValidation, TodayIsCountedInTheConfiguredZone) {
    // 23:30 UTC on the 10th is already the 11th in Paris, still the 10th in New York.
    base::FixedClock clock(fromDbTime("2025-03-10 23:30:00"));
    // One entry is read twice and only the zone setting differs: its day is today in Paris and
    // tomorrow in New York, where the clock shows 19:30 on the 10th.
    ManualEntry entry = validCall();
    entry.date = "2025-03-11";
    EXPECT_NO_THROW(app::readManualEntry(entry, settingsIn("Europe/Paris")));
    EXPECT_THROW(app::readManualEntry(entry, settingsIn("America/New_York")), ManualEntryError);
}

TEST(ManualEntryReading, ReadsTheDayAndTimesInTheConfiguredZone) {
    // A day in December puts each case's date in the past, the October one included, so none is
    // refused as a future day.
    base::FixedClock clock(fromDbTime("2025-12-01 12:00:00"));
    // A null occurredAt marks the case whose result depends on the system zone; the loop then uses
    // a fixed instant for it. An endedAt of nullopt means that no end may be stored.
    struct Case {
        const char* name;
        const char* date;
        const char* start;
        std::optional<std::string> end;
        const char* zone;
        const char* occurredAt;
        std::optional<std::string> endedAt;
    };
    // Paris is one hour ahead of UTC in winter and two in summer: 09:00 gives 08:00 on 4 March but
    // 07:00 on 1 July. Across the spring jump, 01:59 becomes 00:59 UTC and 03:00 becomes 01:00
    // UTC, one minute apart. In the autumn overlap 02:30 is read two hours ahead, which gives
    // 00:30 UTC.
    const Case cases[] = {
        {"winter time in Paris", "2025-03-04", "09:00", "10:30", "Europe/Paris", "2025-03-04 08:00:00",
         "2025-03-04 09:30:00"},
        {"summer time in Paris", "2025-07-01", "09:00", std::nullopt, "Europe/Paris", "2025-07-01 07:00:00",
         std::nullopt},
        {"a start just after midnight is on the day before in UTC", "2025-03-04", "00:30", std::nullopt,
         "Europe/Paris", "2025-03-03 23:30:00", std::nullopt},
        {"UTC", "2025-03-04", "23:59", std::nullopt, "UTC", "2025-03-04 23:59:00", std::nullopt},
        // Just around the spring gap, which is refused (below).
        {"the spring gap's bounds", "2025-03-30", "01:59", "03:00", "Europe/Paris", "2025-03-30 00:59:00",
         "2025-03-30 01:00:00"},
        // 02:00 to 03:00 happens twice: the earlier one, still in summer time.
        {"a start in the autumn overlap", "2025-10-26", "02:30", "02:45", "Europe/Paris",
         "2025-10-26 00:30:00", "2025-10-26 00:45:00"},
        {"an invalid zone setting falls back to the page's zone", "2025-03-04", "09:00", std::nullopt,
         "Mars/Olympus", nullptr, std::nullopt},
    };
    // Gives the fallback a known zone, so the unknown-zone case doesn't depend on the machine that
    // runs the tests.
    base::Clock::setSystemZoneName("Asia/Tokyo");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualEntry entry = validCall();
        entry.date = c.date;
        entry.start = c.start;
        entry.end = c.end;
        auto values = app::readManualEntry(entry, settingsIn(c.zone));
        // The fallback case ends up here: 09:00 in Tokyo, nine hours ahead of UTC, is midnight UTC
        // on the same day.
        EXPECT_EQ(base::toDbTime(values.occurredAt), c.occurredAt ? c.occurredAt : "2025-03-04 00:00:00");
        // Both sides are optional, so an entry without end must give no value, not an empty text.
        EXPECT_EQ(base::toDbTime(values.endedAt), c.endedAt);
    }
    // The name is static state of Clock and outlives this test; left set, it would change the
    // fallback zone for later tests in the same process.
    base::Clock::setSystemZoneName(std::nullopt);
}

// A time that the clocks skip does not exist on that day: taken as the instant they jump, a call from
// 00:15 to 00:45 became 01:00 to 01:00, confirmed "at 00:15". It is refused, naming the gap.
TEST(ManualEntryReading, ATimeTheClocksSkipIsRefusedNamingTheGap) {
    // Later than each case's day in 2026, so the skipped time is the one reason left for a
    // refusal.
    base::FixedClock clock(fromDbTime("2026-12-01 12:00:00"));
    struct Case {
        const char* name;
        const char* zone;
        const char* date;
        const char* start;
        std::optional<std::string> end;
        std::vector<app::FieldMessage> errors;
    };
    // The gap includes its first minute and excludes its last: 02:00 in Paris is refused here,
    // while 03:00 is accepted as an end here and in the conversion table above. Start and end are
    // checked separately, so a call wholly inside the gap gets two messages, and one bad time
    // names only its own field.
    const Case cases[] = {
        {"a call inside the gap",
         "America/Santiago",
         "2026-09-06",
         "00:15",
         "00:45",
         {{"start",
           "There is no 00:15 on 2026-09-06 in America/Santiago: the clocks go from 00:00 straight "
           "to 01:00."},
          {"end",
           "There is no 00:45 on 2026-09-06 in America/Santiago: the clocks go from 00:00 straight to "
           "01:00."}}},
        {"a start in the gap",
         "Europe/Paris",
         "2026-03-29",
         "02:30",
         "03:30",
         {{"start",
           "There is no 02:30 on 2026-03-29 in Europe/Paris: the clocks go from 02:00 straight to 03:00."}}},
        {"an end in the gap",
         "Europe/Paris",
         "2026-03-29",
         "01:30",
         "02:00",
         {{"end",
           "There is no 02:00 on 2026-03-29 in Europe/Paris: the clocks go from 02:00 straight to 03:00."}}},
        {"a note without end",
         "America/Santiago",
         "2026-09-06",
         "00:00",
         std::nullopt,
         {{"start",
           "There is no 00:00 on 2026-09-06 in America/Santiago: the clocks go from 00:00 straight "
           "to 01:00."}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualEntry entry = validCall();
        entry.date = c.date;
        entry.start = c.start;
        entry.end = c.end;
        try {
            app::readManualEntry(entry, settingsIn(c.zone));
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "no refusal";
        } catch (const ManualEntryError& e) {
            EXPECT_EQ(e.errors(), c.errors);
        }
    }
}

// A "call" is stored under the event type "meeting", while a "note" keeps its name.
TEST(ManualEntryReading, StoresTheTrimmedTextsAndTheKindAsAnEventType) {
    base::FixedClock clock(fromDbTime("2025-03-10 12:00:00"));
    ManualEntry entry = validCall();
    // Only the outer blanks go. The markup stays as typed and isn't escaped or stripped on
    // reading.
    entry.title = "  <b>Call</b> 😀 \n";
    // Trimming works on the whole text, not line by line: the two spaces before "line two" stay
    // because they are inside it.
    entry.text = "\n  line one\n  line two  \t";
    auto call = app::readManualEntry(entry, settingsIn("UTC"));
    EXPECT_EQ(call.type, "meeting");
    EXPECT_EQ(call.title, "<b>Call</b> 😀");
    EXPECT_EQ(call.detail, "line one\n  line two");

    entry.kind = "note";
    // A text of blanks has to become no detail at all, not an empty string.
    entry.text = "  ";
    auto note = app::readManualEntry(entry, settingsIn("UTC"));
    EXPECT_EQ(note.type, "note");
    EXPECT_EQ(note.detail, std::nullopt);
}

// The name is searched before the text, and a key counts only when its project is among the
// configured ones. "qwtr-12" is matched without regard to case and returned as "QWTR-12". With the
// name "DEVOPS-3 deploy" and "QWTR-12" in the text, both projects are known and the name's key is
// taken.
TEST(ManualEntryReading, TakesTheTicketKeyFromTheNameThenTheText) {
    base::FixedClock clock(fromDbTime("2025-03-10 12:00:00"));
    struct Case {
        const char* name;
        const char* keys;
        const char* title;
        std::optional<std::string> text;
        std::optional<std::string> ref;
    };
    const Case cases[] = {
        {"a key in the text, upper-cased", "QWTR", "Sync with the team", "we talked about qwtr-12",
         "QWTR-12"},
        {"the name wins over the text", "QWTR, DEVOPS", "DEVOPS-3 deploy", "see QWTR-12", "DEVOPS-3"},
        {"no project keys, no ref", "", "Sync", "we talked about QWTR-12", std::nullopt},
        {"a key of another project", "QWTR", "ABC-1 review", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualEntry entry = validCall();
        entry.kind = "note";
        entry.title = c.title;
        entry.text = c.text;
        // An expected nullopt means no reference: ABC-1 has the shape of a key, but its project
        // isn't configured.
        EXPECT_EQ(app::readManualEntry(entry, settingsIn("UTC", c.keys)).ref, c.ref);
    }
}

TEST(ManualEntryIds, AreRandomVersion4Uuids) {
    // The fixed 4 is the UUID version, and [89ab] is the variant digit, whose top two bits must be
    // 10. Only lower-case hex digits match.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        auto id = app::randomUuid();
        // Stops at the first malformed id and prints it, instead of reporting up to a thousand.
        ASSERT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    // The set drops duplicates, so a size of 1000 means that no id came twice.
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(ManualEntryStart, ProposesTheCurrentTimeTodayAndNineOClockOnOtherDays) {
    base::FixedClock clock(fromDbTime("2025-03-10 23:47:00"));  // 00:47 on the 11th in Paris
    auto paris = base::zoneNamed("Europe/Paris");
    EXPECT_EQ(app::proposedStart("2025-03-11", paris), "00:47");
    // At this instant the 10th is already yesterday in Paris, so the fixed 09:00 is proposed.
    EXPECT_EQ(app::proposedStart("2025-03-10", paris), "09:00");
    // Same day text, other zone: in UTC the 10th is still today, so the clock's own time comes
    // back.
    EXPECT_EQ(app::proposedStart("2025-03-10", base::utcZone()), "23:47");
}

namespace {

// Gives each test a database of its own with the schema in place, a clock it can move, and
// settings for Paris with the project QWTR. Members are built in the order they are declared, so
// the clock and the temporary config directory exist before the database is opened. Keep that
// order when adding fields.
class ManualEntryStoreTest : public ::testing::Test {
  protected:
    ManualEntryStoreTest() : clock(fromDbTime("2025-03-10 12:00:00")), db(store::openDatabase()) {
        // The queries and the raw insert below need the events table, so the migrations run before
        // any test body.
        store::runMigrations(db);
    }

    // Expects exactly one row for the id. EXPECT_EQ doesn't stop the test, but at(0) throws on an
    // empty result, so a missing row fails it and no invalid element is read.
    store::Row row(std::int64_t id) {
        auto rows = db.select(
            "SELECT source, external_id, type, title, detail, occurred_at, ended_at, ref, raw, highlighted, "
            "created_at, updated_at, project, url FROM events WHERE id = ?",
            {id});
        EXPECT_EQ(rows.size(), 1u);
        return rows.at(0);
    }

    std::int64_t count() { return *store::integerOf(db.select("SELECT COUNT(*) AS n FROM events")[0]["n"]); }

    // Written with plain SQL because addManualEntry() stores entries under the source "manual".
    // This row has the source "github" and stands for an event that the manual functions must
    // leave alone.
    std::int64_t collectedEvent() {
        return *db.execute(
                      "INSERT INTO events (source, external_id, type, occurred_at, title, highlighted, "
                      "created_at, "
                      "updated_at) VALUES ('github', 'c0ffee', 'commit', '2025-03-04 08:00:00', 'Fix login', "
                      "1, "
                      "'2025-03-04 09:00:00', '2025-03-04 09:00:00')")
                    .lastInsertId;
    }

    base::FixedClock clock;
    mirelda::testing::TempConfigDir config;
    store::Database db;
    store::Settings settings = settingsIn("Europe/Paris", "QWTR");
};

}  // namespace

// Follows an entry from the form to its row: texts are trimmed, 09:00 and 10:15 in Paris become
// 08:00 and 09:15 UTC, and the key in the text becomes the ref. The columns a manual entry has no
// value for stay null.
TEST_F(ManualEntryStoreTest, AddStoresAManualEventWithAFreshUuid) {
    ManualEntry entry = validCall();
    entry.title = "  Call avec Quenor  ";
    entry.text = " about QWTR-12 ";
    entry.end = "10:15";
    auto id = app::addManualEntry(db, settings, entry);
    auto stored = row(id);
    EXPECT_EQ(store::textOf(stored["source"]), "manual");
    EXPECT_TRUE(
        std::regex_match(*store::textOf(stored["external_id"]),
                         std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_EQ(store::textOf(stored["type"]), "meeting");
    EXPECT_EQ(store::textOf(stored["title"]), "Call avec Quenor");
    EXPECT_EQ(store::textOf(stored["detail"]), "about QWTR-12");
    EXPECT_EQ(store::textOf(stored["occurred_at"]), "2025-03-04 08:00:00");
    EXPECT_EQ(store::textOf(stored["ended_at"]), "2025-03-04 09:15:00");
    EXPECT_EQ(store::textOf(stored["ref"]), "QWTR-12");
    EXPECT_TRUE(store::isNull(stored["raw"]));
    EXPECT_TRUE(store::isNull(stored["project"]));
    EXPECT_TRUE(store::isNull(stored["url"]));
    EXPECT_EQ(store::integerOf(stored["highlighted"]), 0);
    // Both stamps come from the fixture's clock, not from the entry's day.
    EXPECT_EQ(store::textOf(stored["created_at"]), "2025-03-10 12:00:00");
    EXPECT_EQ(store::textOf(stored["updated_at"]), "2025-03-10 12:00:00");

    // The same entry twice is two entries: each has its own identity.
    auto again = app::addManualEntry(db, settings, entry);
    EXPECT_NE(again, id);
    EXPECT_NE(store::textOf(row(again)["external_id"]), store::textOf(row(id)["external_id"]));

    // The day page reads it back as the edit button's entry.
    auto events = store::listEvents(db, fromDbTime("2025-03-04 00:00:00"), fromDbTime("2025-03-05 00:00:00"));
    // Both copies start at 08:00 UTC on 4 March, inside the range asked for. The ASSERT protects
    // the access to events[0] below.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].source, "manual");
}

TEST_F(ManualEntryStoreTest, ARefusedEntryWritesNothing) {
    ManualEntry entry = validCall();
    entry.start = "9h";
    // Validation has to come before the insert, so the table is still empty after the throw.
    EXPECT_THROW(app::addManualEntry(db, settings, entry), ManualEntryError);
    EXPECT_EQ(count(), 0);

    entry.start = "09:00";
    auto id = app::addManualEntry(db, settings, entry);
    auto before = row(id).values();
    entry.title = "";
    // Moves the clock by an hour so that a write of updated_at alone would show up in the
    // comparison of the rows.
    clock.set(fromDbTime("2025-03-10 13:00:00"));
    EXPECT_THROW(app::updateManualEntry(db, settings, id, entry), ManualEntryError);
    EXPECT_EQ(row(id).values(), before);
}

TEST_F(ManualEntryStoreTest, UpdateMovesTheEntryAndKeepsItsIdentityCreationAndHighlight) {
    ManualEntry entry = validCall();
    entry.end = "10:00";
    auto id = app::addManualEntry(db, settings, entry);
    // Set outside the entry, which has no field for it, so the update below has to leave the
    // column as it finds it.
    store::setHighlighted(db, {id}, true);
    auto externalId = store::textOf(row(id)["external_id"]);

    // Three and a half hours after the creation, so created_at and updated_at can be told apart.
    clock.set(fromDbTime("2025-03-10 15:30:00"));
    // Differs from the stored entry in kind, name, day and start, and leaves out the end, so an
    // update that skipped a column would show.
    ManualEntry edited{.id = id,
                       .kind = "note",
                       .title = "Thought about QWTR-7",
                       .text = "  ",
                       .date = "2025-03-05",
                       .start = "14:00",
                       .end = std::nullopt};
    EXPECT_TRUE(app::updateManualEntry(db, settings, id, edited));
    auto stored = row(id);
    EXPECT_EQ(store::textOf(stored["external_id"]), externalId);
    EXPECT_EQ(store::textOf(stored["created_at"]), "2025-03-10 12:00:00");
    EXPECT_EQ(store::integerOf(stored["highlighted"]), 1);
    EXPECT_EQ(store::textOf(stored["updated_at"]), "2025-03-10 15:30:00");
    EXPECT_EQ(store::textOf(stored["type"]), "note");
    EXPECT_EQ(store::textOf(stored["title"]), "Thought about QWTR-7");
    // Leaving out the text or the end clears the stored value: the 10:00 end of the first version
    // is gone too.
    EXPECT_TRUE(store::isNull(stored["detail"]));
    EXPECT_EQ(store::textOf(stored["occurred_at"]), "2025-03-05 13:00:00");
    EXPECT_TRUE(store::isNull(stored["ended_at"]));
    // The reference is worked out again from the new name; the first version had none.
    EXPECT_EQ(store::textOf(stored["ref"]), "QWTR-7");
    EXPECT_EQ(count(), 1);
}

TEST_F(ManualEntryStoreTest, UpdateAndDeleteLeaveCollectedAndMissingEventsAlone) {
    auto collected = collectedEvent();
    auto before = row(collected).values();
    ManualEntry entry = validCall();
    // The entry itself is valid, so the refusal is due to the row's source. It is reported as
    // false, not as an exception.
    EXPECT_FALSE(app::updateManualEntry(db, settings, collected, entry));
    EXPECT_FALSE(app::deleteManualEntry(db, collected));
    EXPECT_EQ(row(collected).values(), before);

    // An id without a row gives the same false, and the update must not insert one: the count
    // below stays at 1.
    EXPECT_FALSE(app::updateManualEntry(db, settings, 9999, entry));
    EXPECT_FALSE(app::deleteManualEntry(db, 9999));
    EXPECT_EQ(count(), 1);
}

TEST_F(ManualEntryStoreTest, DeleteRemovesOnlyThatEntry) {
    auto kept = app::addManualEntry(db, settings, validCall());
    auto removed = app::addManualEntry(db, settings, validCall());
    EXPECT_TRUE(app::deleteManualEntry(db, removed));
    // Deleting the same id again finds nothing and returns false, so a repeated request does no
    // harm to the other entry.
    EXPECT_FALSE(app::deleteManualEntry(db, removed));
    EXPECT_EQ(count(), 1);
    // The two entries have equal contents, so only the id tells whether the right one is left.
    EXPECT_EQ(db.select("SELECT id FROM events")[0]["id"], store::Value{kept});
}

TEST(ManualEntryReading, AKeyOfAFurtherJiraAccountsProjectIsScopedToItsSite) {
    base::FixedClock clock(fromDbTime("2025-03-10 12:00:00"));
    // The plain jira settings describe the first account and those with "@acme" a further one.
    // QWTR is listed for both on purpose, to show which of them wins.
    auto settings = store::parseSettings(store::SettingsMap{{"timezone", "UTC"},
                                                            {"jira.project_keys", "QWTR"},
                                                            {"jira@acme.url", "https://acme.example"},
                                                            {"jira@acme.project_keys", "OPS, QWTR"}});
    ManualEntry entry = validCall();
    entry.kind = "note";
    entry.title = "OPS-3 review";
    // OPS is known only to the further account, so its name is appended to the key; a key of the
    // first account stays bare, as QWTR-8 does below.
    EXPECT_EQ(app::readManualEntry(entry, settings).ref, "OPS-3@acme");
    // A key both sites know belongs to the first one.
    entry.title = "QWTR-8 review";
    EXPECT_EQ(app::readManualEntry(entry, settings).ref, "QWTR-8");
}
