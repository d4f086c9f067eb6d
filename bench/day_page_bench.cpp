// Building and drawing the day page for a busy day (300 events) in a database of a million events.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/time.h"
#include "store/database.h"
#include "store/event_store.h"
#include "store/migrations.h"
#include "views/day_page_model.h"
#include "views/day_page_view.h"
#include "views/month_overview.h"

namespace {

using namespace mirelda;

constexpr int totalEvents = 1'000'000;
constexpr int dayEvents = 300;
// The busy day: Monday 3 March 2025 in Paris.
constexpr const char* busyDayUtcStart = "2025-03-02 23:00:00";

struct Sqlite {
    sqlite3* db = nullptr;
    ~Sqlite() { sqlite3_close(db); }
    void exec(const char* sql) {
        char* error = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            std::string message = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(message);
        }
    }
};

struct Kind {
    const char* source;
    const char* type;
};
// A typical mix: mostly pushes, commits, comments and ticket changes; a few merge requests.
const Kind& kindFor(int percent) {
    struct Share {
        int below;
        Kind kind;
    };
    static constexpr Share shares[] = {
        {20, {"github", "push"}},      {40, {"github", "commit"}},    {55, {"gitlab", "push"}},
        {70, {"gitlab", "comment"}},   {73, {"gitlab", "mr_opened"}}, {78, {"gitlab", "review"}},
        {80, {"github", "pr_merged"}}, {92, {"jira", "transition"}},  {100, {"teams", "meeting"}}};
    for (const auto& share : shares) {
        if (percent < share.below) {
            return share.kind;
        }
    }
    return shares[0].kind;
}

// One transaction and one prepared statement: the schema's own indexes are kept up to date as the
// program's would be.
void fillDatabase(const std::filesystem::path& path) {
    {
        auto db = store::openDatabase(path.string());
        store::runMigrations(db);
        db.close();
    }
    Sqlite sqlite;
    if (sqlite3_open(path.c_str(), &sqlite.db) != SQLITE_OK) {
        throw std::runtime_error("cannot open the bench database");
    }
    sqlite.exec("PRAGMA journal_mode = WAL");
    sqlite.exec("PRAGMA synchronous = OFF");
    sqlite.exec("BEGIN");
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(
        sqlite.db,
        "INSERT INTO events (source, external_id, type, occurred_at, ended_at, title, project, ref, "
        "url, detail, raw, highlighted, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        -1, &raw, nullptr);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> insert(raw, sqlite3_finalize);

    // Collectors store a day's events together, so rows come roughly in time order; ten years of
    // activity put about 270 events on an ordinary day.
    std::mt19937 random(42);
    auto first = base::fromDbTime("2016-01-01 00:00:00");
    auto last = base::fromDbTime("2025-12-31 00:00:00");
    auto busyStart = base::fromDbTime(busyDayUtcStart);
    auto busyEnd = busyStart + std::chrono::hours(24);
    std::uniform_int_distribution<long long> anyTime(0, (last - first).count());
    std::uniform_int_distribution<int> anyKind(0, 99);
    std::uniform_int_distribution<int> anyTicket(1, 400);
    std::vector<base::Instant> times;
    times.reserve(totalEvents);
    for (int i = 0; i < dayEvents; ++i) {
        times.push_back(busyStart + std::chrono::hours(7) + std::chrono::seconds(i * 130));
    }
    while (times.size() < static_cast<std::size_t>(totalEvents)) {
        auto at = first + std::chrono::seconds(anyTime(random));
        if (at < busyStart || at >= busyEnd) {
            times.push_back(at);
        }
    }
    std::sort(times.begin(), times.end());

    for (int i = 0; i < totalEvents; ++i) {
        base::Instant at = times[static_cast<std::size_t>(i)];
        const Kind& kind = kindFor(anyKind(random));
        std::string type = kind.type;
        std::string project = std::string(kind.source) == "github" ? "me/tool" : "grp/app";
        std::string ticket = "QWTR-" + std::to_string(anyTicket(random));
        std::string title = type == "mr_opened" || type == "review" || type == "pr_merged"
                                ? "!" + std::to_string(i % 900) + " " + ticket + " Improve the login page"
                                : ticket + " Work on the login page, step " + std::to_string(i);
        std::string payload =
            type == "push"
                ? R"({"payload":{"ref":"refs/heads/feature/)" + ticket + R"(","size":3,"push_id":)" +
                      std::to_string(i) + R"(,"commits":[{"sha":"0123456789abcdef","message":"Fix"}]}})"
                : R"({"id":)" + std::to_string(i) + R"(,"body":"A comment long enough to be typical"})";
        std::string occurred = base::toDbTime(at);
        std::string ended = base::toDbTime(at + std::chrono::minutes(30));
        std::string external = std::to_string(i);
        std::string url = "https://example.com/" + project + "/" + external;

        sqlite3_bind_text(insert.get(), 1, kind.source, -1, SQLITE_STATIC);
        sqlite3_bind_text(insert.get(), 2, external.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert.get(), 3, type.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert.get(), 4, occurred.c_str(), -1, SQLITE_TRANSIENT);
        if (type == "meeting") {
            sqlite3_bind_text(insert.get(), 5, ended.c_str(), -1, SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_null(insert.get(), 5);
        }
        sqlite3_bind_text(insert.get(), 6, title.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert.get(), 7, project.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert.get(), 8, ticket.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert.get(), 9, url.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert.get(), 10, "a detail", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert.get(), 11, payload.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert.get(), 12, i % 7 == 0 ? 1 : 0);
        sqlite3_bind_text(insert.get(), 13, occurred.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert.get(), 14, occurred.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(insert.get()) != SQLITE_DONE) {
            throw std::runtime_error(sqlite3_errmsg(sqlite.db));
        }
        sqlite3_reset(insert.get());
    }
    for (int k = 1; k <= 400; ++k) {
        sqlite.exec(("INSERT INTO tickets (key, summary, fetched_at) VALUES ('QWTR-" + std::to_string(k) +
                     "', 'Ticket number " + std::to_string(k) + "', '2025-03-01 00:00:00')")
                        .c_str());
    }
    sqlite.exec(
        "INSERT INTO sync_states VALUES ('github', '2025-03-03 13:00:00', '2025-03-03 13:05:00', NULL)");
    sqlite.exec("COMMIT");
    sqlite.exec("ANALYZE");
}

struct Fixture {
    std::filesystem::path dir;
    store::Database db;
    store::SettingsMap settings;

    static Fixture& get() {
        static Fixture fixture;
        return fixture;
    }

  private:
    Fixture()
        : dir(std::filesystem::temp_directory_path() /
              ("mirelda-day-page-bench-" + std::to_string(::getpid()))),
          db(prepare(dir)) {
        settings["timezone"] = "Europe/Paris";
        base::Clock::setNow(base::fromDbTime("2025-03-10 08:00:00"));
    }
    ~Fixture() {
        db.close();
        std::filesystem::remove_all(dir);
    }
    static store::Database prepare(const std::filesystem::path& dir) {
        std::filesystem::create_directories(dir);
        auto path = dir / "mirelda.db";
        fillDatabase(path);
        return store::openDatabase(path.string(), store::OpenMode::mustExist);
    }
};

const views::DayPageParams busyDay{.date = "2025-03-03", .month = std::nullopt, .highlighted = false};

void BM_DayPageModelAndHtml(benchmark::State& state) {
    auto& f = Fixture::get();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto page = views::buildDayPage(f.db, f.settings, busyDay);
        auto html = views::renderDayPage(page, "");
        bytes = html.size();
        benchmark::DoNotOptimize(html);
    }
    state.counters["html_kB"] = static_cast<double>(bytes) / 1000.0;
}
BENCHMARK(BM_DayPageModelAndHtml)->Unit(benchmark::kMillisecond);

void BM_DayPageModel(benchmark::State& state) {
    auto& f = Fixture::get();
    for (auto _ : state) {
        benchmark::DoNotOptimize(views::buildDayPage(f.db, f.settings, busyDay));
    }
}
BENCHMARK(BM_DayPageModel)->Unit(benchmark::kMillisecond);

void BM_DayPageHtmlOnly(benchmark::State& state) {
    auto& f = Fixture::get();
    auto page = views::buildDayPage(f.db, f.settings, busyDay);
    for (auto _ : state) {
        benchmark::DoNotOptimize(views::renderDayPage(page, ""));
    }
}
BENCHMARK(BM_DayPageHtmlOnly)->Unit(benchmark::kMillisecond);

void BM_ListEventsOfTheDay(benchmark::State& state) {
    auto& f = Fixture::get();
    auto zone = base::zoneNamed("Europe/Paris");
    auto start = base::fromDbTime(busyDayUtcStart);
    for (auto _ : state) {
        benchmark::DoNotOptimize(store::listEvents(f.db, start, views::shiftDay(start, 1, zone)));
    }
}
BENCHMARK(BM_ListEventsOfTheDay)->Unit(benchmark::kMillisecond);

void BM_MonthOverview(benchmark::State& state) {
    auto& f = Fixture::get();
    auto zone = base::zoneNamed("Europe/Paris");
    for (auto _ : state) {
        benchmark::DoNotOptimize(views::buildMonthOverview(f.db, date::year{2025} / date::March, zone));
    }
}
BENCHMARK(BM_MonthOverview)->Unit(benchmark::kMillisecond);

void BM_StandUpDay(benchmark::State& state) {
    auto& f = Fixture::get();
    auto zone = base::zoneNamed("Europe/Paris");
    auto today = base::fromDbTime("2025-03-09 23:00:00");
    for (auto _ : state) {
        benchmark::DoNotOptimize(views::standUpDay(f.db, today, zone));
    }
}
BENCHMARK(BM_StandUpDay)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
