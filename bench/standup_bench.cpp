// The day page with its stand-up block, in a database of a million events of which 300,000 are code
// events with a ticket key: the stand-up learns its topics from all of them at every drawing.
//
// The database takes a while to fill, so it is kept in the temporary folder between runs
// (mirelda-standup-bench-v<N>-<tickets>.db; delete it to start afresh). BM_HistoryEveryRow reads the history
// the plain way, every row, for comparison with BM_SummaryHistory.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/pages/day_page_loader.h"
#include "base/clock.h"
#include "base/time.h"
#include "event_filler.h"
#include "standup/daily_summary.h"
#include "store/database.h"
#include "store/migrations.h"
#include "views/day_page_model.h"
#include "views/day_page_view.h"

namespace {

using namespace mirelda;

// The number stands in the file name and in the bench_ready table, so raising it makes the next
// run fill a new file; the file of the earlier number stays in the temporary folder.
constexpr int dataVersion = 1;  // bump when the generated data changes
constexpr int totalEvents = 1'000'000;
// Exactly this many rows come from codeKinds; the other 700,000 come from otherKinds. The busy
// day's 300 are part of the total and draw from both.
constexpr int codeEventsWithRef = 300'000;
constexpr int dayEvents = 300;
// Distinct ticket keys of the history: about what ten years bring, and a heavier case.
constexpr int fewTickets = 400;
constexpr int manyTickets = 3000;
// The busy day, Monday 3 March 2025 in Paris, is the last day with activity: the stand-up day.
constexpr const char* busyDayUtcStart = "2025-03-02 23:00:00";
// 09:00 in Paris on the Tuesday after the busy day.
constexpr const char* benchNow = "2025-03-04 08:00:00";

// Must match the name the migration gives the index, because fillDatabase drops it by this name
// before the inserts.
constexpr const char* historyIndexName = "events_summary_history_index";

struct Kind {
    const char* source;
    const char* type;
};
// Only GitHub and GitLab appear here, so each row made from this list meets the WHERE of
// BM_HistoryEveryRow.
constexpr std::array codeKinds = {
    Kind{"github", "push"},      Kind{"github", "commit"},  Kind{"gitlab", "push"},
    Kind{"gitlab", "commit"},    Kind{"gitlab", "comment"}, Kind{"gitlab", "mr_opened"},
    Kind{"gitlab", "mr_merged"}, Kind{"gitlab", "review"},  Kind{"github", "pr_merged"}};
// The two pushes are the code work without a key: their ref column stays NULL, though their titles
// and payloads still name a ticket.
constexpr std::array otherKinds = {Kind{"jira", "transition"}, Kind{"jira", "comment"},
                                   Kind{"jira", "update"},     Kind{"teams", "meeting"},
                                   Kind{"github", "push"},     Kind{"gitlab", "push"}};
constexpr std::array scopes = {"api",    "ui", "billing", "auth", "export",
                               "search", "db", "ci",      "i18n", "admin"};

// Inserts events one at a time through a single prepared statement. The fixed seed makes the data
// repeatable with the same standard library, but each draw shifts the ones after it: adding,
// removing or reordering a pick changes the rows that follow and calls for a new dataVersion. The
// statement belongs to the caller's connection, so a Filler has to be destroyed before that
// connection closes.
class Filler {
  public:
    Filler(sqlite3* db, int ticketCount) : ticketCount_(ticketCount) {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db,
                               "INSERT INTO events (source, external_id, type, occurred_at, ended_at, title, "
                               "project, ref, url, detail, raw, highlighted, created_at, updated_at) "
                               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                               -1, &raw, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db));
        }
        insert_.reset(raw);
    }

    // A code event with a ticket key when `code`; otherwise Jira, Teams or code work without a key.
    void add(int i, base::Instant at, bool code) {
        const Kind& kind = code ? codeKinds[pick(codeKinds.size())] : otherKinds[pick(otherKinds.size())];
        std::string type = kind.type;
        // The string_view matters: comparing two const char* with == or != would compare
        // addresses, not text.
        bool isCode = std::string_view(kind.source) != "jira" && std::string_view(kind.source) != "teams";
        bool withRef = code || std::string_view(kind.source) == "jira";
        // Keys run from 1 to ticketCount, the same range as the rows fillDatabase puts in tickets,
        // so each key used here has a ticket.
        std::string ticket = "QWTR-" + std::to_string(1 + pick(static_cast<std::size_t>(ticketCount_)));
        std::string title;
        // Merge and review titles start with a number that repeats every 900 rows: i = 1234 gives
        // "!334 QWTR-5 Improve the login page" when the key drawn is QWTR-5. Pushes, commits and
        // code comments then split evenly between a scoped title such as "feat(ui): QWTR-5 step
        // 1234" and the plain form, which Jira events always take.
        if (type == "meeting") {
            title = "Sprint planning";
        } else if (type.starts_with("mr_") || type.starts_with("pr_") || type == "review") {
            title = "!" + std::to_string(i % 900) + " " + ticket + " Improve the login page";
        } else if (isCode && pick(2) == 0) {
            // Half of the code work follows conventional commits.
            title = std::string(pick(3) == 0 ? "fix(" : "feat(") + scopes[pick(scopes.size())] +
                    "): " + ticket + " step " + std::to_string(i);
        } else {
            title = ticket + " Work on the login page, step " + std::to_string(i);
        }
        std::string project = std::string_view(kind.source) == "github" ? "me/tool" : "grp/app";
        // Both forms are complete JSON. A push names the ticket in its branch, as in
        // refs/heads/feature/QWTR-5; the others carry only an id and a body.
        std::string payload = type == "push" ? R"({"payload":{"ref":"refs/heads/feature/)" + ticket +
                                                   R"(","size":3,"push_id":)" + std::to_string(i) + R"(}})"
                                             : R"({"id":)" + std::to_string(i) +
                                                   R"(,"body":"A comment long enough to be typical"})";
        std::string occurred = base::toDbTime(at);
        std::string ended = base::toDbTime(at + std::chrono::minutes(30));
        std::string external = std::to_string(i);
        std::string url = "https://example.com/" + project + "/" + external;

        auto* s = insert_.get();
        // Literals live as long as the program, so SQLite may keep the pointer. The strings built
        // in this call die with it while bindings outlast sqlite3_reset, hence SQLITE_TRANSIENT,
        // which makes SQLite copy them.
        sqlite3_bind_text(s, 1, kind.source, -1, SQLITE_STATIC);
        sqlite3_bind_text(s, 2, external.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 3, type.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 4, occurred.c_str(), -1, SQLITE_TRANSIENT);
        if (type == "meeting") {
            sqlite3_bind_text(s, 5, ended.c_str(), -1, SQLITE_TRANSIENT);
        } else {
            // The NULL has to be bound explicitly: sqlite3_reset keeps the bindings, so the end
            // time of an earlier meeting would otherwise carry over to this row.
            sqlite3_bind_null(s, 5);
        }
        sqlite3_bind_text(s, 6, title.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 7, project.c_str(), -1, SQLITE_TRANSIENT);
        if (withRef) {
            sqlite3_bind_text(s, 8, ticket.c_str(), -1, SQLITE_TRANSIENT);
        } else {
            // As with ended_at, without this the row would inherit the key of the one before it.
            sqlite3_bind_null(s, 8);
        }
        sqlite3_bind_text(s, 9, url.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 10, "a detail", -1, SQLITE_STATIC);
        sqlite3_bind_text(s, 11, payload.c_str(), -1, SQLITE_TRANSIENT);
        // Highlights rows 0, 7, 14 and so on, about 143,000 of the million.
        sqlite3_bind_int(s, 12, i % 7 == 0 ? 1 : 0);
        sqlite3_bind_text(s, 13, occurred.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 14, occurred.c_str(), -1, SQLITE_TRANSIENT);
        // An INSERT that returns no rows ends in SQLITE_DONE. Throwing here leaves fillDatabase
        // before its COMMIT, so bench_ready is not written and the next run fills the file again.
        if (sqlite3_step(s) != SQLITE_DONE) {
            throw std::runtime_error("insert failed");
        }
        sqlite3_reset(s);
    }

  private:
    // Uniform over 0 to n - 1. n must be at least 1, as n - 1 would wrap around for 0.
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

    // Finalizes the statement on destruction; sqlite3_finalize does nothing on a null pointer.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> insert_{nullptr, sqlite3_finalize};
    int ticketCount_;
    std::mt19937 random_{42};
};

// One transaction and one prepared statement; the history index is built afterwards, as the
// migration does on a database of the first release.
void fillDatabase(const std::filesystem::path& path, int ticketCount) {
    {
        // The migrations make the schema, then the index goes together with its line in
        // schema_migrations. Both must go: with the line left, runMigrations in Fixture::prepare
        // would take the index as made and not build it again.
        auto db = store::openDatabase(path.string());
        store::runMigrations(db);
        db.execute(std::string("DROP INDEX IF EXISTS ") + historyIndexName);
        db.execute("DELETE FROM schema_migrations WHERE name LIKE '%index_summary_history'");
        db.close();
    }
    bench::Sqlite sqlite;
    if (sqlite3_open(path.c_str(), &sqlite.db) != SQLITE_OK) {
        throw std::runtime_error("cannot open the bench database");
    }
    sqlite.exec("PRAGMA journal_mode = WAL");
    // Commits no longer wait for the disk. A file lost to a power cut can be generated again.
    sqlite.exec("PRAGMA synchronous = OFF");
    sqlite.exec("BEGIN");

    // Nine years of activity before the busy day, in time order as collectors store it.
    std::mt19937 random(7);
    auto first = base::fromDbTime("2016-01-01 00:00:00");
    auto busyStart = base::fromDbTime(busyDayUtcStart);
    // The upper bound is inclusive, so the minus one keeps the latest possible draw before the
    // busy day begins.
    std::uniform_int_distribution<long long> anyTime(0, (busyStart - first).count() - 1);
    std::vector<base::Instant> times;
    times.reserve(totalEvents);
    while (times.size() < static_cast<std::size_t>(totalEvents - dayEvents)) {
        times.push_back(first + std::chrono::seconds(anyTime(random)));
    }
    std::sort(times.begin(), times.end());
    // These are later than all the times drawn above, so the list stays sorted. They run from
    // 07:00 in Paris, 130 seconds apart, and the last (299 * 130 = 38,870 s) falls at 17:47:50.
    for (int i = 0; i < dayEvents; ++i) {
        times.push_back(busyStart + std::chrono::hours(7) + std::chrono::seconds(i * 130));
    }
    // Which rows are code events with a key: an exact share, spread evenly.
    std::vector<bool> code(times.size(), false);
    // Setting the first 300,000 flags and shuffling them gives the exact count, which an
    // independent draw for each row would only approach. The busy day gets about 90 of them on
    // average.
    std::fill(code.begin(), code.begin() + codeEventsWithRef, true);
    std::shuffle(code.begin(), code.end(), random);

    Filler filler(sqlite.db, ticketCount);
    // The index becomes external_id, so each row has a distinct one.
    for (std::size_t i = 0; i < times.size(); ++i) {
        filler.add(static_cast<int>(i), times[i], code[i]);
    }
    for (int k = 1; k <= ticketCount; ++k) {
        sqlite.exec("INSERT INTO tickets (key, summary, fetched_at) VALUES ('QWTR-" + std::to_string(k) +
                    "', 'Ticket number " + std::to_string(k) + " of the login page', '2025-03-01 00:00:00')");
    }
    for (int k = 1; k <= 12; ++k) {
        std::string n = std::to_string(k);
        // k % 8 keeps the day between 20 and 27, valid in February: k = 7 gives 2025-02-27, k = 8
        // gives 2025-02-20 and k = 12 gives 2025-02-24.
        sqlite.exec(
            "INSERT INTO work_items (source, kind, key, ref, title, status, since, details, fetched_at) "
            "VALUES ('jira', 'ticket', 'QWTR-" +
            n + "', NULL, 'Ticket number " + n + "', 'In Progress', '2025-02-2" + std::to_string(k % 8) +
            " 10:00:00', '{\"category\":\"indeterminate\"}', '2025-03-04 07:00:00')");
        // Items 3, 6, 9 and 12 are reviews and the other eight merge requests. Each points at the
        // Jira ticket of the same number through its ref.
        sqlite.exec(
            "INSERT INTO work_items (source, kind, key, ref, title, status, since, details, fetched_at) "
            "VALUES ('gitlab', '" +
            std::string(k % 3 == 0 ? "review" : "mr") + "', 'grp/app!" + n + "', 'QWTR-" + n + "', '!" + n +
            " feat(ui): improve the page', 'conflict', "
            "'2025-02-20 10:00:00', '{\"pipeline\":\"failed\",\"author\":\"Ada\"}', '2025-03-04 07:00:00')");
    }
    // There is no column list, so the four values depend on the number and order of the columns in
    // sync_states; a migration that adds a column there has to be followed here.
    sqlite.exec(
        "INSERT INTO sync_states VALUES ('github', '2025-03-03 13:00:00', '2025-03-03 13:05:00', NULL)");
    // The marker isReady looks for. It is committed in the same transaction as the rows, so a file
    // that holds it holds all of them.
    sqlite.exec("CREATE TABLE bench_ready (version INTEGER)");
    sqlite.exec("INSERT INTO bench_ready VALUES (" + std::to_string(dataVersion) + ")");
    sqlite.exec("COMMIT");
    // The history index does not exist yet at this point; Fixture::prepare runs ANALYZE again once
    // the migration has built it.
    sqlite.exec("ANALYZE");
}

bool isReady(const std::filesystem::path& path) {
    if (!std::filesystem::exists(path)) {
        return false;
    }
    try {
        auto db = store::openDatabase(path.string(), store::OpenMode::mustExist);
        auto rows = db.select("SELECT version FROM bench_ready");
        // An empty table is ruled out before front() is called, and a value that is not an integer
        // compares unequal to dataVersion.
        bool ready = !rows.empty() && store::integerOf(rows.front().at(0)) == dataVersion;
        db.close();
        return ready;
    } catch (const std::exception&) {
        // A file that cannot be opened or has no bench_ready table counts as not ready, so it is
        // made again instead of ending the benchmark.
        return false;
    }
}

// The open database and settings shared by the benchmarks of one ticket count. The first call of
// get for a count may spend a long time filling the file, which is why the benchmarks call it
// before their timed loop.
struct Fixture {
    store::Database db;
    store::Settings settings;

    static Fixture& get(int ticketCount) {
        static std::map<int, std::unique_ptr<Fixture>> fixtures;
        auto& fixture = fixtures[ticketCount];
        if (!fixture) {
            // Plain new, because std::make_unique cannot reach the private constructor. If the
            // constructor throws, the slot stays null and the next call tries again.
            fixture.reset(new Fixture(ticketCount));
        }
        return *fixture;
    }

  private:
    explicit Fixture(int ticketCount)
        : db(prepare(ticketCount)),
          settings(store::parseSettings(
              {{"timezone", "Europe/Paris"}, {"jira.url", "https://jira.example.com"}})) {
        base::Clock::setNow(base::fromDbTime(benchNow));
    }
    static store::Database prepare(int ticketCount) {
        auto path = std::filesystem::temp_directory_path() /
                    ("mirelda-standup-bench-v" + std::to_string(dataVersion) + "-" +
                     std::to_string(ticketCount) + ".db");
        if (!isReady(path)) {
            // The old file has to go first, or fillDatabase would open it and add its rows to what
            // is there. Removing a path that does not exist is not an error.
            std::filesystem::remove(path);
            fillDatabase(path, ticketCount);
        }
        auto db = store::openDatabase(path.string(), store::OpenMode::mustExist);
        // After a fresh fill this builds the history index over the full table, and ANALYZE then
        // gives the planner its statistics. On a cached file it applies only migrations added
        // since, and skips ANALYZE when there are none.
        if (!store::runMigrations(db).empty()) {
            db.execute("ANALYZE");
        }
        return db;
    }
};

// The stand-up day itself, so the open work is part of the drawing.
const views::DayPageParams standUpDay{};

// Before: every code event with a key, as a plain query reads it (no index serves its WHERE).
void BM_HistoryEveryRow(benchmark::State& state) {
    auto& f = Fixture::get(static_cast<int>(state.range(0)));
    std::size_t rows = 0;
    for (auto _ : state) {
        auto all = f.db.select(
            "SELECT ref, title FROM events WHERE source IN ('gitlab', 'github') AND ref IS NOT NULL "
            "ORDER BY occurred_at, id");
        // Building the rows is part of the measured time, not only the query.
        std::vector<standup::SummaryHistoryRow> history;
        history.reserve(all.size());
        for (const auto& row : all) {
            history.push_back({store::textOf(row.at(0)).value_or(""), store::textOf(row.at(1)).value_or("")});
        }
        rows = history.size();
        benchmark::DoNotOptimize(history);
    }
    // 300,000 for both ticket counts, since GitHub and GitLab rows outside codeKinds have no ref.
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_HistoryEveryRow)
    ->ArgName("tickets")
    ->Arg(fewTickets)
    ->Arg(manyTickets)
    ->Unit(benchmark::kMillisecond);

// After: the first and latest scoped title of each key, through the history index.
void BM_SummaryHistory(benchmark::State& state) {
    auto& f = Fixture::get(static_cast<int>(state.range(0)));
    std::size_t rows = 0;
    for (auto _ : state) {
        auto history = app::loadSummaryHistory(f.db);
        rows = history.size();
        benchmark::DoNotOptimize(history);
    }
    // To be read beside the 300,000 rows of BM_HistoryEveryRow.
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_SummaryHistory)
    ->ArgName("tickets")
    ->Arg(fewTickets)
    ->Arg(manyTickets)
    ->Unit(benchmark::kMillisecond);

void BM_StandupOfThePage(benchmark::State& state) {
    auto& f = Fixture::get(static_cast<int>(state.range(0)));
    // Loaded once, outside the timing; only the stand-up is built anew in each pass. The
    // text_chars counter comes from this page, not from the timed results.
    auto page = app::loadDayPage(f.db, f.settings, standUpDay);
    for (auto _ : state) {
        benchmark::DoNotOptimize(app::loadStandupForPage(f.db, page));
    }
    state.counters["text_chars"] = static_cast<double>(page.standup.text.size());
}
BENCHMARK(BM_StandupOfThePage)
    ->ArgName("tickets")
    ->Arg(fewTickets)
    ->Arg(manyTickets)
    ->Unit(benchmark::kMillisecond);

// What one drawing of the day page costs: the model with its stand-up, then the HTML.
void BM_DayPageWithStandup(benchmark::State& state) {
    auto& f = Fixture::get(static_cast<int>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto page = app::loadDayPage(f.db, f.settings, standUpDay);
        auto html = views::renderDayPage(page, "");
        // Overwritten in each pass, so the counter reports the last drawing, in units of 1,000
        // bytes.
        bytes = html.size();
        benchmark::DoNotOptimize(html);
    }
    state.counters["html_kB"] = static_cast<double>(bytes) / 1000.0;
}
BENCHMARK(BM_DayPageWithStandup)
    ->ArgName("tickets")
    ->Arg(fewTickets)
    ->Arg(manyTickets)
    ->Unit(benchmark::kMillisecond);

// The other parts of a drawing, for where the time goes.
void BM_DayPageParts(benchmark::State& state) {
    auto& f = Fixture::get(static_cast<int>(state.range(0)));
    // The HTML and summary parts reuse this page, so their times leave out loading it. The model
    // part loads its own in each pass.
    auto page = app::loadDayPage(f.db, f.settings, standUpDay);
    auto zone = base::zoneNamed("Europe/Paris");
    for (auto _ : state) {
        switch (state.range(1)) {
            case 0:
                benchmark::DoNotOptimize(app::loadDayPage(f.db, f.settings, standUpDay));
                break;
            case 1:
                benchmark::DoNotOptimize(views::renderDayPage(page, ""));
                break;
            case 2:
                benchmark::DoNotOptimize(app::loadMonthOverview(f.db, date::year{2025} / date::March, zone));
                break;
            case 3:
                // The history is read again in each pass and so is included in the time. Open work
                // is left out, which makes this less than the whole stand-up that
                // BM_StandupOfThePage measures.
                benchmark::DoNotOptimize(standup::buildStandup(
                    {.dayLabel = page.dayLabel,
                     .events = page.events,
                     .sources = standup::makeStandupSources(page.tickets, app::loadSummaryHistory(f.db)),
                     .workItems = {},
                     .openWork = standup::OpenWorkMode::leftOut}));
                break;
            // Not reached with the registered parts 0 to 3; another number would time an empty
            // loop.
            default:
                break;
        }
    }
}
// part: 0 the model, 1 the HTML, 2 the month overview, 3 the history and the summary.
BENCHMARK(BM_DayPageParts)
    ->ArgNames({"tickets", "part"})
    ->ArgsProduct({{fewTickets, manyTickets}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
