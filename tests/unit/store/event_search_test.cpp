/*
 * Checks how typed search text becomes an FTS5 match expression and what that expression finds in
 * a real, freshly migrated database in a temporary directory. Events are built in memory, upserted
 * as rows, and read back through searchEvents, so the search index has to follow each write by
 * itself. Two independent answers serve as yardsticks: a plain C++ scan over the listed events,
 * and a single FTS5 query over the index. Both split or translate the text with the program's own
 * functions, so they test the finding and not the splitting. Migrations must have run before the
 * first event is stored, because they create the tables and the index.
 */
#include "store/event_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/time.h"
#include "store/database.h"
#include "store/event_store.h"
#include "store/migrations.h"
#include "store/tickets.h"
#include "support/temp_dir.h"

using namespace mirelda::store;
using mirelda::base::fromDbTime;
using mirelda::base::Instant;
using mirelda::base::toLowerAscii;
using mirelda::testing::TempConfigDir;

namespace {

// Nine in the morning, not midnight. It is the default time of an event here and also the instant
// store() hands to toEventRow for its rows, so tests place other events by adding to it.
const Instant march4 = fromDbTime("2025-03-04 09:00:00");

// The source is the same for all events built here, so the id alone tells them apart. Storing an
// id a second time updates the earlier row, which the randomised test uses to collect known events
// again with other values.
CollectedEvent collected(std::string id, std::string title, std::optional<std::string> ref = std::nullopt,
                         Instant at = march4) {
    CollectedEvent event;
    event.source = "github";
    event.externalId = std::move(id);
    event.type = "commit";
    event.occurredAt = at;
    event.title = std::move(title);
    event.ref = std::move(ref);
    return event;
}

// Skips the collecting step and goes from toEventRow straight to upsertEvents. Rows keep the order
// of the vector, so in an empty database the ids start at 1 in that order; tests that name ids
// directly depend on this.
void store(const Database& db, std::vector<CollectedEvent> events) {
    std::vector<InsertRow> rows;
    for (const auto& event : events) {
        rows.push_back(toEventRow(event, march4));
    }
    upsertEvents(db, std::move(rows));
}

// Keeps the order of the result, so comparing with a literal list also checks the sorting. A test
// that only cares about the set has to sort the titles first.
std::vector<std::string> titlesOf(const SearchResult& result) {
    std::vector<std::string> titles;
    for (const auto& event : result.events) {
        titles.push_back(event.title);
    }
    return titles;
}

// The directory is declared before the database, so it is built first and destroyed last: the
// database opens inside it and is closed before it goes. Swapping the two members would break
// both.
class SearchStoreTest : public ::testing::Test {
  protected:
    TempConfigDir dir_;
    Database db_ = openDatabase();
    void SetUp() override { runMigrations(db_); }
};

// Blanks and quotes split the text into terms, and other punctuation splits a term into words that
// must stand side by side. A term gets the prefix star unless it was quoted or is a ticket key:
// merge-request becomes "merge request"* while (QWTR-12), becomes "QWTR 12" without a star.
// Operators such as OR end up inside quotes, where FTS5 reads them as ordinary words.
TEST(SearchTranslation, TurnsAnyTextIntoQuotedTermsOnly) {
    struct Case {
        const char* name;
        std::string text;
        // Stays empty when no word is left, as for a lone star or an emoji; plainMatchIds has to
        // return early on that.
        std::string match;
    };
    const std::vector<Case> cases = {
        {"one word is a prefix", "login", "\"login\"*"},
        {"every word is required", "fix  login\tpage", "\"fix\"* AND \"login\"* AND \"page\"*"},
        {"a ticket key is one exact term", "QWTR-12", "\"QWTR 12\""},
        {"a key in lower case too", "qwtr-12", "\"qwtr 12\""},
        {"a key in brackets with a comma", "(QWTR-12),", "\"QWTR 12\""},
        {"a hyphenated word stays a prefix", "merge-request", "\"merge request\"*"},
        {"quotes make an exact phrase", "\"fix the login\" page", "\"fix the login\" AND \"page\"*"},
        {"an unclosed quote runs to the end", "page \"fix lo", "\"page\"* AND \"fix lo\""},
        {"a lone quote", "\"", ""},
        {"two quotes", "\"\"", ""},
        {"a star", "*", ""},
        {"a star after a word", "log*", "\"log\"*"},
        {"NEAR is a word", "NEAR(a b)", "\"NEAR a\"* AND \"b\"*"},
        {"a lone OR is a word", "OR", "\"OR\"*"},
        {"AND NOT are words", "a AND NOT b", "\"a\"* AND \"AND\"* AND \"NOT\"* AND \"b\"*"},
        {"a minus sign", "-", ""},
        {"a leading minus is no exclusion", "-login", "\"login\"*"},
        {"a column filter is no filter", "title:login", "\"title login\"*"},
        {"a caret and braces", "^{title detail}: x", "\"title\"* AND \"detail\"* AND \"x\"*"},
        {"a plus", "a + b", "\"a\"* AND \"b\"*"},
        {"blank", "   \n ", ""},
        {"empty", "", ""},
        {"only punctuation", "!?;:()[]{}", ""},
        {"an emoji alone", "🎉", ""},
        {"an emoji inside a word", "ship🎉it", "\"ship it\"*"},
        {"accents are kept", "résumé", "\"résumé\"*"},
        {"a quote inside a word", "ab\"cd\"ef", "\"ab\"* AND \"cd\" AND \"ef\"*"},
        {"invalid UTF-8", std::string("a\xff\xfe"), "\"a\xff\xfe\"*"},
        {"an SQL comment", "x'; DROP TABLE events; --",
         "\"x\"* AND \"DROP\"* AND \"TABLE\"* AND \"events\"*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(translateSearch(c.text).match, c.match);
    }
}

// Words keep the case they were typed in, so whoever compares them with event text must fold the
// case, as plainMatch does. The key QWTR-12 is one term of two words.
TEST(SearchTranslation, KeepsTheTermsForMarkingMatches) {
    auto query = translateSearch("Login \"fix it\" QWTR-12");
    ASSERT_EQ(query.terms.size(), 3U);
    EXPECT_EQ(query.terms[0].words, std::vector<std::string>{"Login"});
    EXPECT_TRUE(query.terms[0].prefix);
    EXPECT_EQ(query.terms[1].words, (std::vector<std::string>{"fix", "it"}));
    EXPECT_FALSE(query.terms[1].prefix);
    EXPECT_EQ(query.terms[2].words, (std::vector<std::string>{"QWTR", "12"}));
    EXPECT_FALSE(query.terms[2].prefix);
}

// The loop only asks that nothing throws, with an odd quote, a bare operator, control bytes or
// broken UTF-8. The three checks after it show that such text is still searched for the words in
// it and not just swallowed.
TEST_F(SearchStoreTest, HostileInputGivesResultsOrNoneButNeverFails) {
    store(db_, {collected("1", "Fix the login page"), collected("2", "NEAR the OR gate")});
    for (std::string text :
         {"\"",    "*",       "NEAR(", "NEAR(login", "-", "OR",         "AND",      "NOT",  "login OR",
          "\"\"*", "login\"", "(",     ")",          "{", "title:",     ":",        "^",    "'",
          "--",    "😀",       "\\",    "%",          "_", "log* -page", "\x01\x02", "\xff", "a\xff\xfe"}) {
        SCOPED_TRACE(text);
        EXPECT_NO_THROW(searchEvents(db_, text, 200));
    }
    // The term is "OR"*, and no word of the first title begins with those letters, so only the
    // second event is found.
    EXPECT_EQ(titlesOf(searchEvents(db_, "OR", 200)), std::vector<std::string>{"NEAR the OR gate"});
    EXPECT_EQ(titlesOf(searchEvents(db_, "NEAR(", 200)), std::vector<std::string>{"NEAR the OR gate"});
    // The minus is punctuation here, so page is required. Were it an exclusion, the one title with
    // a word beginning with log would be dropped and nothing found.
    EXPECT_EQ(titlesOf(searchEvents(db_, "log* -page", 200)), std::vector<std::string>{"Fix the login page"});
}

// A key is searched as the words QWTR and 12 side by side, the second one whole. That keeps out
// QWTR-120 and QWTR-123, whose second words merely begin with 12, and it finds the key in a title
// as well as in the ref.
TEST_F(SearchStoreTest, FindsATicketKeyExactlyInAnyCase) {
    store(db_, {collected("1", "Start work", "QWTR-12"), collected("2", "Other work", "QWTR-120"),
                collected("3", "Mentions QWTR-12 in passing"), collected("4", "Mentions QWTR-123")});
    for (const char* text : {"QWTR-12", "qwtr-12", "(qwtr-12)"}) {
        SCOPED_TRACE(text);
        auto titles = titlesOf(searchEvents(db_, text, 200));
        // Both hits have the same time, so their order depends on the ids; sorting leaves only the
        // question of which events are found.
        std::sort(titles.begin(), titles.end());
        EXPECT_EQ(titles, (std::vector<std::string>{"Mentions QWTR-12 in passing", "Start work"}));
    }
}

TEST_F(SearchStoreTest, SearchesTitleDetailKeyProjectAndTicketTitle) {
    auto event = collected("1", "Merge branch", "QWTR-7");
    event.detail = "reviewed by Ada";
    event.project = "billing-service";
    store(db_, {event});
    // Stored after the event, so the event's index entry has to take up a title that did not exist
    // when the row was inserted.
    storeTicketTitle(db_, "QWTR-7", "Invoice rounding", march4);
    for (const char* text :
         {"merge", "ada", "billing", "qwtr-7", "invoice rounding", "INVOICE", "\"invoice rounding\""}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(searchEvents(db_, text, 200).events.size(), 1U);
    }
    // A phrase needs its words in the typed order, though both words are in the ticket title.
    EXPECT_TRUE(searchEvents(db_, "\"rounding invoice\"", 200).events.empty());
    // Each term must match somewhere: merge is in the title and ada in the detail, but zebra is
    // nowhere, so the event is not found.
    EXPECT_TRUE(searchEvents(db_, "merge ada zebra", 200).events.empty());
}

TEST_F(SearchStoreTest, ListsNewestFirstAndCountsBeyondTheLimit) {
    std::vector<CollectedEvent> events;
    for (int i = 0; i < 7; ++i) {
        // Two events share each time: the later id comes first.
        events.push_back(collected(std::to_string(i), "deploy " + std::to_string(i), std::nullopt,
                                   march4 + std::chrono::hours(24 * (i / 2))));
    }
    events.push_back(collected("x", "unrelated"));
    store(db_, events);
    // The days i / 2 are 0, 0, 1, 1, 2, 2 and 3. Event 6 is alone on the last day, and 5 and 4
    // share day 2, which fills the limit of 3. The total still counts all seven matches and leaves
    // out the unrelated event.
    auto result = searchEvents(db_, "deploy", 3);
    EXPECT_EQ(titlesOf(result), (std::vector<std::string>{"deploy 6", "deploy 5", "deploy 4"}));
    EXPECT_EQ(result.total, 7);
    EXPECT_EQ(searchEvents(db_, "deploy", 200).total, 7);
}

TEST_F(SearchStoreTest, TheMigrationFillsTheIndexOfAnExistingDatabase) {
    auto event = collected("1", "Old event", "QWTR-1");
    store(db_, {event, collected("2", "Another old one")});
    storeTicketTitle(db_, "QWTR-1", "Legacy ticket", march4);
    // A database from before the index: no table, no triggers, no record of the migration.
    for (const char* sql :
         {"DROP TABLE events_search", "DROP TRIGGER events_search_insert",
          "DROP TRIGGER events_search_update", "DROP TRIGGER events_search_delete",
          "DROP TRIGGER tickets_search_insert", "DROP TRIGGER tickets_search_update",
          "DROP TRIGGER tickets_search_delete",
          "DELETE FROM schema_migrations WHERE name = '2026_12_16_000003_create_search_index'"}) {
        // SQLite allows no triggers on a virtual table, so these six belong to other tables and
        // survive the dropping of events_search; each has to be dropped by name.
        db_.execute(sql);
    }
    // Only the record of this one migration was deleted, so it alone may run again; the returned
    // list holds the names of the migrations that ran.
    EXPECT_EQ(runMigrations(db_), std::vector<std::string>{"2026_12_16_000003_create_search_index"});
    EXPECT_EQ(searchEvents(db_, "old", 200).total, 2);
    // The word legacy stands only in the ticket title, so this finds the event only if the fill
    // also joins in the titles of tickets already stored.
    EXPECT_EQ(titlesOf(searchEvents(db_, "legacy", 200)), std::vector<std::string>{"Old event"});
    // Run again after a stop between the fill and its record: the index is not doubled.
    db_.execute("DELETE FROM schema_migrations WHERE name = '2026_12_16_000003_create_search_index'");
    // This time the table and the triggers are still there, so the migration has to cope with its
    // own earlier work.
    runMigrations(db_);
    EXPECT_EQ(searchEvents(db_, "old", 200).total, 2);
}

TEST_F(SearchStoreTest, WalksASpanInBatchesInTimelineOrder) {
    std::vector<CollectedEvent> events;
    for (int i = 0; i < 10; ++i) {
        // Three share each second, so batches end in the middle of a second.
        events.push_back(collected(std::to_string(i), "e" + std::to_string(i), std::nullopt,
                                   march4 + std::chrono::seconds(i / 3)));
    }
    // Lies exactly on the end of the span, which is excluded; the next event lies one second
    // before the start. Both are stored last, so their ids do not disturb those of e0 to e9.
    events.push_back(collected("late", "after the span", std::nullopt, march4 + std::chrono::hours(1)));
    events.push_back(collected("early", "before the span", std::nullopt, march4 - std::chrono::seconds(1)));
    store(db_, events);
    // The ids start at 1, so 2 and 5 are e1 and e4.
    setHighlighted(db_, {2, 5}, true);
    std::vector<std::string> seen;
    // With batches of 4 the first one ends at e3, the first of three events in the same second.
    // The walk has to go on from time and id together: by time alone it would either skip e4 and
    // e5 or hand out e3 again.
    forEachEvent(
        db_, march4, march4 + std::chrono::hours(1), EventFilter::all,
        [&](Event&& event) { seen.push_back(event.title); }, 4);
    EXPECT_EQ(seen, (std::vector<std::string>{"e0", "e1", "e2", "e3", "e4", "e5", "e6", "e7", "e8", "e9"}));
    seen.clear();
    // A batch of one is the smallest step: the walk must continue after each single highlighted
    // event and pass over the others between them.
    forEachEvent(
        db_, march4, march4 + std::chrono::hours(1), EventFilter::highlightedOnly,
        [&](Event&& event) { seen.push_back(event.title); }, 1);
    EXPECT_EQ(seen, (std::vector<std::string>{"e1", "e4"}));
}

// The reference: an event matches when every term's words follow each other in one of its fields,
// the last word as a prefix when the term is one.
bool plainMatch(const Event& event, const std::optional<std::string>& ticketTitle, const SearchQuery& query) {
    // One word list for each field, so a phrase cannot begin in one field and end in the next.
    // Case is folded for ASCII letters only, which is enough for the vocabulary of the randomised
    // test but not for accented text.
    std::vector<std::vector<std::string>> fields;
    for (const auto& text :
         {std::optional<std::string>(event.title), event.detail, event.ref, event.project, ticketTitle}) {
        std::vector<std::string> words;
        for (const auto& word : searchWords(text.value_or(""))) {
            words.push_back(toLowerAscii(word));
        }
        fields.push_back(std::move(words));
    }
    for (const auto& term : query.terms) {
        bool found = false;
        for (const auto& words : fields) {
            // Written as a sum because the sizes are unsigned: words.size() minus the term's size
            // would wrap around when the field is shorter than the term.
            for (std::size_t start = 0; !found && start + term.words.size() <= words.size(); ++start) {
                bool all = true;
                for (std::size_t k = 0; all && k < term.words.size(); ++k) {
                    auto want = toLowerAscii(term.words[k]);
                    const auto& have = words[start + k];
                    bool last = k + 1 == term.words.size();
                    // Only the last word of a term may be a prefix. The term "merge request"*
                    // accepts merge requests but not merged request.
                    all = (last && term.prefix) ? have.starts_with(want) : have == want;
                }
                found = all;
            }
        }
        if (!found) {
            return false;
        }
    }
    // With no terms the loop above rejects nothing, so without this check an empty query would
    // match every event.
    return !query.terms.empty();
}

// Each of twelve rounds changes the database in several ways and then runs twelve queries both
// through the index and through plainMatch. A difference means that some write left the index out
// of step with the rows.
TEST_F(SearchStoreTest, StaysEqualToAPlainScanAcrossCollectionsEditsAndDeletions) {
    // Several entries begin with another one, such as fix and fixes, api and apiary, or QWTR-1 and
    // QWTR-12, so that mixing up prefix and whole-word matching shows in the results.
    const std::vector<std::string> vocabulary = {"fix",     "fixes",    "login", "page",   "api",
                                                 "apiary",  "rate",     "limit", "deploy", "QWTR-1",
                                                 "QWTR-12", "qwtr-120", "x"};
    const std::vector<std::string> keys = {"QWTR-1", "QWTR-12", "QWTR-120", "ABC-3"};
    std::mt19937 random(20261216);  // fixed: a failure must replay
    auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    // Joins the given number of words, about one gap in four with a comma. Zero words give an
    // empty text, which randomEvent uses for some details.
    auto text = [&](int words) {
        std::string out;
        for (int i = 0; i < words; ++i) {
            out += (i ? (random() % 4 == 0 ? ", " : " ") : "") + pick(vocabulary);
        }
        return out;
    };
    auto randomEvent = [&](int id) {
        auto event = collected(std::to_string(id), text(1 + static_cast<int>(random() % 4)));
        // Up to 4999 minutes is less than three and a half days, well inside the span that
        // listEvents reads below.
        event.occurredAt = march4 + std::chrono::minutes(random() % 5000);
        if (random() % 2) {
            event.ref = pick(keys);
        }
        if (random() % 2) {
            event.detail = text(static_cast<int>(random() % 3));
        }
        if (random() % 3 == 0) {
            event.project = pick(vocabulary);
        }
        return event;
    };

    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // A collection of new and already known events (re-collected with other values).
        std::vector<CollectedEvent> batch;
        // Drawing 25 times from 60 ids gives repeats within a round and many ids known from
        // earlier rounds, so both inserts and updates occur.
        for (int i = 0; i < 25; ++i) {
            batch.push_back(randomEvent(static_cast<int>(random() % 60)));
        }
        // Keeps the last draw of each id, so a batch given to store() holds no event twice.
        std::map<std::string, CollectedEvent> distinct;
        for (auto& event : batch) {
            distinct[event.externalId] = event;
        }
        batch.clear();
        for (auto& [id, event] : distinct) {
            batch.push_back(event);
        }
        store(db_, batch);
        // Hand-made entries, edits of them, deletions, highlights and ticket-title refreshes.
        db_.execute(
            "INSERT INTO events (source, external_id, type, occurred_at, title, detail) VALUES ('manual', ?, "
            "'note', ?, ?, ?)",
            {"m" + std::to_string(round), "2025-03-05 10:00:00", text(2), text(1)});
        // Changes the time along with the title, so the index entry has to follow both.
        db_.execute("UPDATE events SET title = ?, occurred_at = ? WHERE source = 'manual' AND id % 3 = ?",
                    {text(2), "2025-03-06 08:00:00", static_cast<std::int64_t>(round % 3)});
        db_.execute("DELETE FROM events WHERE id % 17 = ?", {static_cast<std::int64_t>(random() % 17)});
        // The id may no longer exist, and a highlight touches no searched field; either way the
        // search results must stay the same.
        setHighlighted(db_, {static_cast<std::int64_t>(random() % 60)}, true);
        auto key = pick(keys);
        if (random() % 4 == 0) {
            db_.execute("DELETE FROM tickets WHERE key = ?", {key});
        } else {
            // In about one of five calls the ticket is stored without a title, so words of an
            // earlier title must stop matching.
            storeTicketTitle(db_, key, random() % 5 ? std::optional<std::string>(text(2)) : std::nullopt,
                             march4);
        }

        // Wide enough for all rows of this test: generated events lie within four days after
        // march4 and the manual ones on 5 and 6 March. A row outside it would be missing from the
        // scan but not from the search.
        auto all = listEvents(db_, march4 - std::chrono::hours(24), march4 + std::chrono::hours(24 * 30));
        auto titles = ticketTitleMap(db_);
        for (int q = 0; q < 12; ++q) {
            std::string query = q % 4 == 0 ? pick(keys) : text(1 + q % 3);
            SCOPED_TRACE(query);
            auto translated = translateSearch(query);
            std::vector<std::int64_t> expected;
            for (const auto& event : all) {
                // An event without a ref and a ref without a ticket both end at titles.end() and
                // count as having no ticket title.
                auto title = event.ref ? titles.find(*event.ref) : titles.end();
                if (plainMatch(event, title == titles.end() ? std::nullopt : title->second, translated)) {
                    expected.push_back(event.id);
                }
            }
            std::sort(expected.begin(), expected.end());
            // At most 60 collected and 12 manual events exist, so a limit of 1000 cuts nothing and
            // both sides can be compared as whole sets. Sorting by id leaves the order out of the
            // comparison.
            auto result = searchEvents(db_, query, 1000);
            std::vector<std::int64_t> found;
            for (const auto& event : result.events) {
                found.push_back(event.id);
            }
            std::sort(found.begin(), found.end());
            EXPECT_EQ(found, expected);
            EXPECT_EQ(result.total, static_cast<std::int64_t>(expected.size()));
        }
    }
}

}  // namespace

// A pasted paragraph is searched by its first words, each word once, and the result says so.
TEST(SearchTranslation, BoundsTheWordsAndTheTextAndDropsRepeats) {
    struct Case {
        std::string name;
        std::string text;
        std::size_t terms;
        // Zero is checked exactly; a larger number is only the least that must be reported.
        std::size_t leftOut;
    };
    std::string paragraph;
    for (int i = 0; i < 300; ++i) {
        paragraph += "word" + std::to_string(i) + " ";
    }
    std::string repeats;
    for (int i = 0; i < 1000; ++i) {
        repeats += (i % 2 ? "Login " : "login ");
    }
    // The quoted phrase counts apart from its words, so it makes three terms with login and page.
    // Repeats are recognised whatever their case.
    const std::vector<Case> cases = {
        {"a few words", "fix the login", 3, 0},
        {"repeats, in any case, searched once", "login LOGIN Login login", 1, 0},
        {"a phrase and the same words unquoted are two terms", "\"login page\" login page", 3, 0},
        {"300 words: the first 32", paragraph, searchWordLimit, 300 - searchWordLimit},
        {"a thousand repeats of one word", repeats, 1, 0},
        {"one word of 5000 letters: its first 1000", std::string(5000, 'a'), 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto query = translateSearch(c.text);
        EXPECT_EQ(query.terms.size(), c.terms);
        if (c.leftOut == 0) {
            EXPECT_EQ(query.leftOutWords, 0U);
        } else {
            // Past the text's limit the words are counted from the cut text.
            EXPECT_GE(query.leftOutWords, c.leftOut);
        }
    }
    // A single overlong word is shortened and still searched, not dropped.
    auto word = translateSearch(std::string(5000, 'a'));
    ASSERT_EQ(word.terms.size(), 1U);
    EXPECT_EQ(word.terms[0].words[0].size(), searchTextLimit);
}

TEST_F(SearchStoreTest, SaysWhatItLeftOut) {
    store(db_, {collected("c1", "Fix the login page")});
    // A row whose date no longer reads (written by hand, or by an older tool).
    db_.execute(
        "INSERT INTO events (source, external_id, type, occurred_at, title) VALUES ('manual', 'm1', 'note', "
        "'not a date', 'Login notes')");
    // Makes 41 different words: login and login0 to login39. With a limit of 32 the first 32 are
    // kept, login among them, and 40 - 31 = 9 are left out.
    std::string text = "login";
    for (int i = 0; i < 40; ++i) {
        text += " login" + std::to_string(i);
    }
    auto many = searchEvents(db_, text, 10);
    EXPECT_EQ(many.query.leftOutWords, 40 - (searchWordLimit - 1));

    // The handwritten row matches by its title but cannot be turned into an event, so it is
    // missing from the list and counted in unreadable, from which searchNotes makes its sentence.
    auto result = searchEvents(db_, "login", 10);
    EXPECT_EQ(titlesOf(result), std::vector<std::string>{"Fix the login page"});
    EXPECT_EQ(result.unreadable, 1U);
    EXPECT_EQ(searchNotes(result),
              std::vector<std::string>{"1 matching event(s) are left out: their dates cannot be read."});
}

// Any time a row can hold and any id: the index key neither overflows nor lands on another event.
TEST_F(SearchStoreTest, FindsEventsOfAnyTimeAndId) {
    struct Case {
        const char* name;
        std::int64_t id;
        const char* at;
    };
    // In echo, 2^31 + 2 has the same low 31 bits as bravo's id 2, and the two share a time. A key
    // made of just those bits and the time would be the same for both, and one event would replace
    // or hide the other.
    const std::vector<Case> cases = {
        {"alpha: before 1901", 1, "1833-11-24 10:00:00"},
        {"bravo: after 2106", 2, "2200-01-01 10:00:00"},
        {"charlie: in the year 9999", 3, "9999-12-31 23:00:00"},
        {"delta: an id of 2^31", 2147483648, "2025-03-04 10:00:00"},
        {"echo: an id of 2^31 + 2, as id 2 and at its time", 2147483650, "2200-01-01 10:00:00"},
        {"foxtrot: the largest id", 9223372036854775807, "2025-03-04 11:00:00"},
    };
    for (const auto& c : cases) {
        db_.execute(
            "INSERT INTO events (id, source, external_id, type, occurred_at, title) VALUES (?, 'manual', ?, "
            "'note', ?, ?)",
            {c.id, std::string(c.name), std::string(c.at), "Zanzibar " + std::string(c.name)});
    }
    auto result = searchEvents(db_, "zanzibar", 20);
    ASSERT_EQ(result.events.size(), cases.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The part before the colon, such as alpha, stands in one title only, so each event has to
        // be found alone and under its full id.
        auto found = searchEvents(db_, std::string(c.name).substr(0, std::string(c.name).find(':')), 5);
        ASSERT_EQ(found.events.size(), 1U);
        EXPECT_EQ(found.events[0].id, c.id);
    }
}

namespace {

// What the index finds for `text` as one plain FTS5 query, in the order the search shows: the ids of
// every match, newest first.
std::vector<std::int64_t> plainMatchIds(const Database& db, std::string_view text) {
    auto match = translateSearch(text).match;
    std::vector<std::int64_t> ids;
    if (match.empty()) {
        return ids;
    }
    // A negative rowid in the index is the event id negated; otherwise the id sits in the low bits
    // under searchKeyIdMask. Even the largest id fits when negated. A date that cannot be read
    // sorts as second 0, thus after events later than 1970.
    for (const auto& row :
         db.select("SELECT id FROM events WHERE id IN (SELECT CASE WHEN rowid < 0 THEN -rowid ELSE rowid & " +
                       std::to_string(searchKeyIdMask) +
                       " END FROM events_search WHERE events_search MATCH ?) ORDER BY "
                       "coalesce(unixepoch(occurred_at), 0) DESC, id DESC",
                   {match})) {
        ids.push_back(integerOf(row["id"]).value_or(0));
    }
    return ids;
}

std::vector<std::int64_t> idsOf(const SearchResult& result) {
    std::vector<std::int64_t> ids;
    for (const auto& event : result.events) {
        ids.push_back(event.id);
    }
    return ids;
}

// Events over half a year (many time buckets, several at the same instant), more of the common words
// than a search checks at once, accents, other scripts, ticket keys whose titles change.
void storeMixedHistory(const Database& db) {
    const std::vector<std::string> titles = {
        "Work on the login page, step 12",
        "fix(login): QWTR-12 make the login page faster",
        "Résumé du café avec l'équipe",
        "Ärger mit dem naïve Parser",
        "東京 meeting about the page",
        "Review merge-requests for the app",
        "a b c the login",
        "Planning with the team",
        "QWTR-120 login page step 1",
        "PLAT-7 Speed up the page",
        "Plan the planet: plant, plank, plane, cœur",
    };
    std::vector<CollectedEvent> events;
    // With eleven titles in turn, each appears in 236 or 237 events, far more than the smaller
    // limits used with this history.
    for (int i = 0; i < 2600; ++i) {
        const auto& title = titles[static_cast<std::size_t>(i) % titles.size()];
        std::optional<std::string> ref;
        if (i % 3 == 0) {
            ref = i % 2 ? "QWTR-12" : "PLAT-7";
        }
        // Steps of 37 hours wrapped at 4400 scatter the events over about 183 days: event 118 lies
        // at hour 4366 and event 119 at hour 3. Id order and time order therefore differ, and a
        // search sorting by id alone would fail.
        auto at = march4 + std::chrono::hours(1) * ((i * 37) % 4400);
        events.push_back(collected("e" + std::to_string(i), title + " " + std::to_string(i % 50), ref, at));
    }
    store(db, std::move(events));
    // By now 433 events carry QWTR-12 and 434 carry PLAT-7, so each of these calls concerns
    // hundreds of index entries already written.
    storeTicketTitle(db, "QWTR-12", "Old ticket summary about widgets", march4);
    storeTicketTitle(db, "QWTR-12", "Renamed: the gadget deadline", march4);
    storeTicketTitle(db, "PLAT-7", "Café crème for the Équipe", march4);
}

}  // namespace

TEST_F(SearchStoreTest, LongSearchesFindExactlyWhatThePlainQueryFinds) {
    storeMixedHistory(db_);
    // Joins 32 different terms, QWTR-12 counting as one, to reach the most terms a search takes.
    std::string longest;
    for (const char* word : {"work",   "on",       "the", "login", "page", "step",   "fix",      "make",
                             "faster", "a",        "b",   "c",     "r",    "é",      "café",     "QWTR-12",
                             "1",      "2",        "12",  "app",   "team", "with",   "planning", "review",
                             "merge",  "requests", "for", "speed", "up",   "gadget", "deadline", "meeting"}) {
        longest += std::string(longest.empty() ? "" : " ") + word;
    }
    // Mixes short prefixes, phrases, keys, accented and unaccented spellings and other scripts.
    // Some, like the login zzz, match nothing, and both ways must agree on that too.
    const std::vector<std::string> queries = {
        "login page",
        "the login page step",
        "a login",
        "lo pa",
        "log pag st",
        "\"fix the login\" page",
        "\"login page\" faster",
        "QWTR-12 login",
        "qwtr-12 faster page",
        "QWTR-120 step",
        "resume cafe",
        "résumé café",
        "RESUME équipe du",
        "arger naive parser",
        "東京 meeting",
        "東京 the page",
        "merge-request app",
        "merge-req for the",
        "gadget deadline",
        "widgets summary",
        "renamed login faster",
        "creme plat-7 page",
        "step 1",
        "page 1 2",
        "a b c",
        "the login zzz",
        "x y",
        "a",
        "the",
        "pla",
        "pla login",
        "plan the",
        "c the",
        "cœur the",
        "merge-r app",
        "1 2 3 a b",
        "work on the login page step 12 make faster",
        longest,
    };
    for (const auto& text : queries) {
        auto expected = plainMatchIds(db_, text);
        // A limit of 3 cuts most results, while 5000 exceeds the 2600 stored events and cuts none.
        // The total has to be the full number of matches each time.
        for (std::size_t limit : {std::size_t{3}, std::size_t{200}, std::size_t{5000}}) {
            SCOPED_TRACE(text + " (limit " + std::to_string(limit) + ")");
            auto result = searchEvents(db_, text, limit);
            // The smaller of limit and size keeps the end iterator inside the list when fewer
            // events match than the limit allows.
            std::vector<std::int64_t> firstExpected(
                expected.begin(),
                expected.begin() + static_cast<std::ptrdiff_t>(std::min(limit, expected.size())));
            EXPECT_EQ(idsOf(result), firstExpected);
            EXPECT_EQ(result.total, static_cast<std::int64_t>(expected.size()));
            EXPECT_FALSE(result.totalCapped);
        }
    }
    // Words the old ticket title held are gone with it; the new one is searched.
    EXPECT_TRUE(plainMatchIds(db_, "widgets login").empty());
    EXPECT_FALSE(plainMatchIds(db_, "gadget login page").empty());
}

TEST_F(SearchStoreTest, LongSearchesWorkOnADatabaseOpenedReadOnly) {
    storeMixedHistory(db_);
    const std::string text = "the login page step 12";
    // Taken while the writable connection is still open, because that one is closed before the
    // search runs.
    auto expected = plainMatchIds(db_, text);
    db_.close();
    // A search that had to write to the database file, even for its own bookkeeping, would fail on
    // this connection.
    auto readOnly = openDatabaseReadOnly("mirelda.db");
    auto result = searchEvents(readOnly, text, 200);
    std::vector<std::int64_t> firstExpected(
        expected.begin(),
        expected.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(200, expected.size())));
    EXPECT_EQ(idsOf(result), firstExpected);
    EXPECT_EQ(result.total, static_cast<std::int64_t>(expected.size()));
}
