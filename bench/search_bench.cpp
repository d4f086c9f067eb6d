// Searching the whole history and exporting a span, on a database of a million events.
//
//   bench_search --benchmark_counters_tabular=true
//
// FillSearchIndex: the index of an existing database of 1,000,000 events from before the index: the
// migrations (migrate_s, before the first page) and the fill that follows in the background (fill_s,
// its pauses between chunks included); the database's size without and with the index, after a
// checkpoint. FillWindowIndex: the same on the database of bench/window.sh (1,000,300 events), and
// UpgradeWindowIndex on that database holding the index of the first form (a copy of every text),
// which the migration sets aside and the background removes before the fill.
// SearchOneWord / SearchThreeWords: the first 200 results (and the count of the rest), median of the
// calls in milliseconds. SearchWindowLongest: the longest searches accepted (searchWordLimit words), on
// the database of bench/window.sh, whose few words are each in most events: 32 of its common words,
// 32 one-letter words, a pasted mix; SearchWindowCommonWords the curve of 1 to 32 of its common words.
// Set MIRELDA_WINDOW_DB to a copy of bench/window.sh's cached database to skip making one (it is
// copied, never written). ExportCsv / ExportJson / ExportMarkdown: 100,000 events read from the store
// and formatted, in events per second (the text goes to a counting sink, not to a disk).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/time.h"
#include "event_filler.h"
#include "scratch_dir.h"
#include "store/database.h"
#include "store/event_search.h"
#include "store/event_store.h"
#include "store/migrations.h"
#include "store/search_index.h"
#include "store/tickets.h"
#include "support/earlier_search_index.h"
#include "views/event_export.h"

namespace {

namespace fs = std::filesystem;
using namespace mirelda;
using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

// Turns an unexpected SQLite result into an exception carrying the connection's last message. The
// caller names the code it wants, because success is SQLITE_DONE for a finished insert but
// SQLITE_OK for most other calls.
void check(sqlite3* db, int rc, int expected = SQLITE_OK) {
    if (rc != expected) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
}

constexpr std::size_t millionEvents = 1000000;
constexpr std::size_t eventsPerDay = 300;
const base::Instant firstDay = base::fromDbTime("2020-01-01 00:00:00");

double megabytes(const fs::path& path) {
    return static_cast<double>(fs::file_size(path)) / 1e6;
}

void checkpoint(const store::Database& db) {
    db.select("PRAGMA wal_checkpoint(TRUNCATE)");
}

// The migrations and then the background fill of a database without the current index, timed, with
// the file's size before and after.
struct IndexFill {
    Seconds migrate{};
    Seconds fill{};
    // Until an index set aside is removed (the fill itself starts then).
    std::optional<Seconds> removal;
    double withoutIndexMB = 0;
    double withIndexMB = 0;
    double freeMB = 0;

    static IndexFill of(const fs::path& path) {
        IndexFill measured;
        auto db = store::openDatabase(path.string());
        checkpoint(db);
        measured.withoutIndexMB = megabytes(path);
        auto start = std::chrono::steady_clock::now();
        if (store::runMigrations(db).empty()) {
            throw std::runtime_error("no search migration ran");
        }
        auto migrated = std::chrono::steady_clock::now();
        bool setAside =
            !db.select("SELECT 1 FROM sqlite_master WHERE name = 'events_search_retired'").empty();
        store::prepareSearchIndex(db, {}, [&](const store::SearchIndexProgress& progress) {
            if (setAside && progress.percent > 0 && !measured.removal) {
                measured.removal = std::chrono::steady_clock::now() - migrated;
            }
        });
        measured.migrate = migrated - start;
        measured.fill = std::chrono::steady_clock::now() - migrated;
        if (!store::searchIndexProgress(db).complete) {
            throw std::runtime_error("the search index was not completed");
        }
        checkpoint(db);
        measured.withIndexMB = megabytes(path);
        auto pages = [&](const char* pragma) {
            return static_cast<double>(store::integerOf(db.select(pragma).at(0).at(0)).value_or(0));
        };
        measured.freeMB = pages("PRAGMA freelist_count") * pages("PRAGMA page_size") / 1e6;
        db.close();
        return measured;
    }

    void report(benchmark::State& state, double events) const {
        for (auto _ : state) {
            state.SetIterationTime(fill.count());
        }
        state.counters["events"] = events;
        state.counters["migrate_s"] = migrate.count();
        state.counters["fill_s"] = fill.count();
        state.counters["no_index_MB"] = withoutIndexMB;
        state.counters["db_MB"] = withIndexMB;
        state.counters["ratio"] = withIndexMB / withoutIndexMB;
        state.counters["free_MB"] = freeMB;
        if (removal) {
            state.counters["removal_s"] = removal->count();
        }
    }
};

// Pseudo-words from syllables, drawn log-uniformly from 20,000, so a few are common and most rare,
// as in people's titles.
class Words {
  public:
    // Writes the rank plus one in base 20, lowest digit first, with a syllable for each digit.
    // Rank 3 gives "ru", rank 19 gives "kalo" and rank 25 gives "tilo". No two ranks share a word,
    // since the syllables are distinct and equally long and the last digit is never zero.
    Words() {
        static constexpr const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti",
                                                    "vo", "be", "da", "fe", "go", "ha", "ji",
                                                    "po", "qu", "ze", "wa", "xi", "yo"};
        for (std::size_t i = 0; i < 20000; ++i) {
            std::string word;
            // Starting from one and not zero keeps the first word from being empty, as the loop
            // below would not run for n = 0.
            std::size_t n = i + 1;
            while (n > 0) {
                word += syllables[n % 20];
                n /= 20;
            }
            words_.push_back(word);
        }
    }
    // Raises the number of words to a random power between 0 and 1, so each tenfold range of ranks
    // is about equally likely. A draw of 0 gives rank 0, and a draw of 0.5 gives 20,000^0.5 =
    // 141.4, hence rank 140: half of all draws fall on the first 140 or so words.
    const std::string& pick(std::mt19937& random) const {
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        // The power is at least 1, so subtracting 1 cannot wrap the unsigned index below zero; the
        // min on the next line bounds it from above.
        auto index =
            static_cast<std::size_t>(std::pow(static_cast<double>(words_.size()), uniform(random))) - 1;
        return words_[std::min(index, words_.size() - 1)];
    }
    const std::string& at(std::size_t i) const { return words_[i]; }

  private:
    // Position is rank: lower positions are drawn more often, which the search benchmarks rely on
    // when they choose words by position.
    std::vector<std::string> words_;
};

// A million events, 300 a day, written into a database as the versions before the search index left
// it, then indexed as after an upgrade, which is measured.
struct MillionEvents {
    ScratchDir dir;
    Words words;
    IndexFill measured;
    std::optional<store::Database> db;

    MillionEvents() {
        auto path = dir / "mirelda.db";
        {
            auto fresh = store::openDatabase(path.string());
            store::runMigrations(fresh);
            mirelda::testing::removeSearchIndex(fresh);
            fresh.close();
        }
        sqlite3* raw = nullptr;
        check(raw, sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr));
        sqlite3_stmt* insert = nullptr;
        check(raw, sqlite3_prepare_v2(
                       raw,
                       "INSERT INTO events (source, external_id, type, occurred_at, title, project, "
                       "ref, url, detail, raw, created_at, updated_at) VALUES ('github', ?, "
                       "'commit', ?, ?, 'acme/app', ?, ?, 'main', '{}', ?, ?)",
                       -1, &insert, nullptr));
        check(raw, sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr));
        std::mt19937 random(7);
        for (std::size_t i = 0; i < millionEvents; ++i) {
            auto at = firstDay + 24h * static_cast<long>(i / eventsPerDay) + 8h +
                      std::chrono::seconds((i % eventsPerDay) * 120);
            auto when = base::toDbTime(at);
            auto key = "QWTR-" + std::to_string(i % 977);
            std::string title = key;
            for (int w = 0; w < 6; ++w) {
                title += " " + words.pick(random);
            }
            auto id = "sha" + std::to_string(i);
            auto url = "https://github.com/acme/app/commit/" + id;
            sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, when.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, title.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 4, key.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 5, url.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 6, when.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 7, when.c_str(), -1, SQLITE_TRANSIENT);
            check(raw, sqlite3_step(insert), SQLITE_DONE);
            sqlite3_reset(insert);
        }
        for (std::size_t k = 0; k < 977; ++k) {
            auto sql = "INSERT INTO tickets (key, summary, fetched_at) VALUES ('QWTR-" + std::to_string(k) +
                       "', '" + words.at(k) + " " + words.at(k + 1) + "', '2020-01-01 00:00:00')";
            check(raw, sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr));
        }
        check(raw, sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr));
        sqlite3_finalize(insert);
        sqlite3_close(raw);

        measured = IndexFill::of(path);
        db = store::openDatabase(path.string());
    }

    // Built by the first benchmark that asks, before its timed loop, and shared by the rest until
    // the program ends. If the constructor throws, the next call tries again.
    static MillionEvents& shared() {
        static MillionEvents events;
        return events;
    }
};

void FillSearchIndex(benchmark::State& state) {
    MillionEvents::shared().measured.report(state, static_cast<double>(millionEvents));
}
BENCHMARK(FillSearchIndex)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The database of bench/window.sh without an index, made once for both window benchmarks.
const fs::path& windowDatabase() {
    static ScratchDir dir;
    static const fs::path path = [] {
        auto made = dir / "window.db";
        bench::fillDatabase(made, bench::windowPlan(), bench::SearchIndex::none);
        return made;
    }();
    return path;
}

constexpr double windowEvents = 1'000'300;

void FillWindowIndex(benchmark::State& state) {
    ScratchDir dir;
    auto path = dir / "mirelda.db";
    fs::copy_file(windowDatabase(), path);
    IndexFill::of(path).report(state, windowEvents);
}
BENCHMARK(FillWindowIndex)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void UpgradeWindowIndex(benchmark::State& state) {
    ScratchDir dir;
    auto path = dir / "mirelda.db";
    fs::copy_file(windowDatabase(), path);
    double withoutIndexMB = megabytes(path);
    {
        auto db = store::openDatabase(path.string());
        mirelda::testing::restoreFirstSearchIndex(db);
        checkpoint(db);
        db.close();
    }
    auto measured = IndexFill::of(path);
    measured.report(state, windowEvents);
    state.counters["first_form_MB"] = measured.withoutIndexMB;
    // The file keeps the size the first form gave it (SQLite reuses the freed pages); against the
    // database without any index, for the record.
    state.counters["no_index_MB"] = withoutIndexMB;
    state.counters["ratio"] = measured.withIndexMB / withoutIndexMB;
}
BENCHMARK(UpgradeWindowIndex)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void searchMedian(benchmark::State& state, const std::string& text) {
    auto& events = MillionEvents::shared();
    std::vector<double> times;
    store::SearchResult result;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        result = store::searchEvents(*events.db, text, 200);
        Seconds elapsed = std::chrono::steady_clock::now() - start;
        times.push_back(elapsed.count() * 1000);
        benchmark::DoNotOptimize(result);
    }
    std::sort(times.begin(), times.end());
    // The benchmarks that call this run 51 iterations, so position 25 is the true middle, with 25
    // times on either side.
    state.counters["median_ms"] = times[times.size() / 2];
    // Taken from the last call. The database does not change between calls, so one result stands
    // for them all.
    state.counters["shown"] = static_cast<double>(result.events.size());
    state.counters["matches"] = static_cast<double>(result.total);
    state.counters["capped"] = result.totalCapped ? 1 : 0;
}

// By rank in the log-uniform draw: word 3 (two letters, so its prefix also takes in about a thousand
// longer words) is in about a third of the titles, words 40, 400 and 4000 in about 3 %, 0.3 % and
// 0.03 %.
void SearchOneWord(benchmark::State& state) {
    auto& words = MillionEvents::shared().words;
    searchMedian(state, words.at(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(SearchOneWord)->Arg(3)->Arg(40)->Arg(400)->Arg(4000)->Iterations(51)->Unit(benchmark::kMillisecond);

void SearchThreeWords(benchmark::State& state) {
    auto& words = MillionEvents::shared().words;
    // Ranks 25, 60 and 150 spell "tilo lone govo".
    searchMedian(state, words.at(25) + " " + words.at(60) + " " + words.at(150));
}
BENCHMARK(SearchThreeWords)->Iterations(51)->Unit(benchmark::kMillisecond);

void SearchTicketKey(benchmark::State& state) {
    // Lower case, while the stored keys are upper case. The keys beginning this way are QWTR-12
    // and QWTR-120 to QWTR-129: eleven keys with 1,024 events each, 11,264 in all.
    searchMedian(state, "qwtr-12");
}
BENCHMARK(SearchTicketKey)->Iterations(51)->Unit(benchmark::kMillisecond);

// The database of bench/window.sh with its index, for the searches.
const store::Database& indexedWindowDatabase() {
    static ScratchDir dir;
    static const store::Database db = [] {
        auto path = dir / "window.db";
        const char* cached = std::getenv("MIRELDA_WINDOW_DB");
        if (cached && fs::exists(cached)) {
            fs::copy_file(cached, path);
        } else {
            bench::fillDatabase(path, bench::windowPlan());
        }
        auto opened = store::openDatabase(path.string());
        store::runMigrations(opened);
        store::prepareSearchIndex(opened);
        return opened;
    }();
    return db;
}

void searchWindowMedian(benchmark::State& state, const std::string& text) {
    const auto& db = indexedWindowDatabase();
    std::vector<double> times;
    store::SearchResult result;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        result = store::searchEvents(db, text, 200);
        Seconds elapsed = std::chrono::steady_clock::now() - start;
        times.push_back(elapsed.count() * 1000);
        benchmark::DoNotOptimize(result);
    }
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["max_ms"] = times.back();
    state.counters["words"] = static_cast<double>(result.query.terms.size());
    state.counters["shown"] = static_cast<double>(result.events.size());
    state.counters["matches"] = static_cast<double>(result.total);
    state.counters["capped"] = result.totalCapped ? 1 : 0;
}

// The window database's words, most common first: each of the first sixteen is in 40 % to 100 % of
// the events, and "me" and "grp" are never in the same one.
const std::vector<std::string> windowCommonWords = {
    "a",        "detail", "the",  "faster", "login", "make", "number", "page",  "ticket",  "on",   "step",
    "work",     "app",    "grp",  "me",     "tool",  "plat", "mobi",   "qwtr",  "improve", "fix",  "feat",
    "planning", "team",   "with", "ui",     "api",   "auth", "db",     "build", "daily",   "stand"};

std::string firstWords(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count && i < windowCommonWords.size(); ++i) {
        text += (i ? " " : "") + windowCommonWords[i];
    }
    return text;
}

enum class Longest { commonWords, oneLetterWords, pastedMix, titleWords };

void SearchWindowLongest(benchmark::State& state) {
    std::string text;
    switch (static_cast<Longest>(state.range(0))) {
        case Longest::commonWords:
            text = firstWords(32);
            break;
        case Longest::oneLetterWords:
            text = "a b d f g i l m n o p q s t u w 0 1 2 3 4 5 6 7 8 9 c e h j k r";
            break;
        case Longest::pastedMix:
            text =
                "Re: QWTR-1234 (make the login page faster) -- step 12, \"work on\" the app; see PLAT-77, "
                "grp/app me/tool a b c 1 2 3 fix(ui): feat(api) improve daily stand-up planning with the "
                "team";
            break;
        case Longest::titleWords:
            // Words that go together, as in a pasted title: most events hold them all.
            text = "Ticket number 12: make the login page faster, work on step a detail";
            break;
    }
    state.SetLabel(std::to_string(state.range(0)));
    searchWindowMedian(state, text);
}
BENCHMARK(SearchWindowLongest)->DenseRange(0, 3)->Iterations(11)->Unit(benchmark::kMillisecond);

void SearchWindowCommonWords(benchmark::State& state) {
    searchWindowMedian(state, firstWords(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(SearchWindowCommonWords)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(12)
    ->Arg(16)
    ->Arg(24)
    ->Arg(32)
    ->Iterations(11)
    ->Unit(benchmark::kMillisecond);

void exportEvents(benchmark::State& state, views::ExportFormat format) {
    auto& events = MillionEvents::shared();
    // 334 days at 300 a day: 100,200 events.
    auto start = firstDay + 24h * 1000;
    auto end = start + 24h * 334;
    auto zone = base::zoneNamed("Europe/Paris");
    // The ticket titles are loaded once, before the loop, so their query is not part of the export
    // time.
    auto tickets = store::ticketTitleMap(*events.db);
    std::size_t count = 0;
    std::size_t bytes = 0;
    Seconds total{};
    for (auto _ : state) {
        count = 0;
        bytes = 0;
        auto begin = std::chrono::steady_clock::now();
        // The sink only adds up lengths. The exporter is built anew for each pass and inside the
        // timed span, so whatever it writes at its start and end is counted too.
        views::EventExporter exporter(format, zone, tickets, std::nullopt,
                                      [&bytes](std::string_view text) { bytes += text.size(); });
        store::forEachEvent(*events.db, start, end, store::EventFilter::all, [&](store::Event&& event) {
            ++count;
            exporter.add(std::move(event));
        });
        // Comes after the last event and before the clock is read, so closing the output belongs
        // to the measured time.
        exporter.finish();
        Seconds elapsed = std::chrono::steady_clock::now() - begin;
        state.SetIterationTime(elapsed.count());
        total += elapsed;
    }
    state.counters["events"] = static_cast<double>(count);
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    // count is that of one pass and total the time of all passes, hence the multiplication by the
    // iterations.
    state.counters["events_per_s"] =
        static_cast<double>(count) * static_cast<double>(state.iterations()) / total.count();
}

void ExportCsv(benchmark::State& state) {
    exportEvents(state, views::ExportFormat::csv);
}
BENCHMARK(ExportCsv)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void ExportJson(benchmark::State& state) {
    exportEvents(state, views::ExportFormat::json);
}
BENCHMARK(ExportJson)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void ExportMarkdown(benchmark::State& state) {
    exportEvents(state, views::ExportFormat::markdown);
}
BENCHMARK(ExportMarkdown)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
