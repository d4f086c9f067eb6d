// Building and drawing the day page for a busy day (300 events) in a database of a million events.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/pages/day_page_loader.h"
#include "base/clock.h"
#include "base/time.h"
#include "event_filler.h"
#include "store/database.h"
#include "store/event_store.h"
#include "views/day_page_model.h"
#include "views/day_page_view.h"

namespace {

using namespace mirelda;

constexpr int totalEvents = 1'000'000;
constexpr int dayEvents = 300;
// The busy day: Monday 3 March 2025 in Paris.
constexpr const char* busyDayUtcStart = "2025-03-02 23:00:00";

// The filler keeps random events out of the busy day, so that day holds exactly 300 and the total
// is 999,700 + 300.
bench::FillPlan busyDayPlan() {
    // Ten years of activity put about 270 events on an ordinary day.
    return {.randomEvents = totalEvents - dayEvents,
            .first = base::fromDbTime("2016-01-01 00:00:00"),
            .last = base::fromDbTime("2025-12-31 00:00:00"),
            .busyDayStart = base::fromDbTime(busyDayUtcStart),
            .busyDayEvents = dayEvents,
            .ticketKeys = 400,
            .analyze = true};
}

// Shared by all the benchmarks here, so the million rows are written once, at the first get(),
// which each benchmark calls ahead of its timed loop. The member order matters: db is prepared
// from dir, so dir must come first.
struct Fixture {
    std::filesystem::path dir;
    store::Database db;
    store::Settings settings;

    static Fixture& get() {
        static Fixture fixture;
        return fixture;
    }

  private:
    // The process id in the name keeps two runs at the same time out of each other's files.
    Fixture()
        : dir(std::filesystem::temp_directory_path() /
              ("mirelda-day-page-bench-" + std::to_string(::getpid()))),
          db(prepare(dir)),
          settings(store::parseSettings({{"timezone", "Europe/Paris"}})) {
        base::Clock::setNow(base::fromDbTime("2025-03-10 08:00:00"));
    }
    ~Fixture() {
        // The database is closed before its directory is deleted, so no open connection is left on
        // removed files.
        db.close();
        std::filesystem::remove_all(dir);
    }
    static store::Database prepare(const std::filesystem::path& dir) {
        // SQLite creates a missing file but not a missing directory, so this comes before the
        // fill.
        std::filesystem::create_directories(dir);
        auto path = dir / "mirelda.db";
        bench::fillDatabase(path, busyDayPlan());
        return store::openDatabase(path.string(), store::OpenMode::mustExist);
    }
};

const views::DayPageParams busyDay{.date = "2025-03-03", .month = std::nullopt, .highlighted = false};

void BM_DayPageModelAndHtml(benchmark::State& state) {
    auto& f = Fixture::get();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto page = app::loadDayPage(f.db, f.settings, busyDay);
        auto html = views::renderDayPage(page, "");
        // Each round draws the same page, so the size from the last one stands for all; html_kB
        // counts 1,000 bytes to the kB.
        bytes = html.size();
        benchmark::DoNotOptimize(html);
    }
    state.counters["html_kB"] = static_cast<double>(bytes) / 1000.0;
}
BENCHMARK(BM_DayPageModelAndHtml)->Unit(benchmark::kMillisecond);

// The same load as in BM_DayPageModelAndHtml without the drawing; the gap between the two is
// roughly the cost of the HTML.
void BM_DayPageModel(benchmark::State& state) {
    auto& f = Fixture::get();
    for (auto _ : state) {
        benchmark::DoNotOptimize(app::loadDayPage(f.db, f.settings, busyDay));
    }
}
BENCHMARK(BM_DayPageModel)->Unit(benchmark::kMillisecond);

void BM_DayPageHtmlOnly(benchmark::State& state) {
    auto& f = Fixture::get();
    // Loaded once outside the loop, so no query is in the measured time.
    auto page = app::loadDayPage(f.db, f.settings, busyDay);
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
        // The end is found by moving one day in the zone, not by adding 24 hours, because a Paris
        // day lasts 23 or 25 hours when the clocks change. That step is part of the measured time.
        benchmark::DoNotOptimize(store::listEvents(f.db, start, views::shiftDay(start, 1, zone)));
    }
}
BENCHMARK(BM_ListEventsOfTheDay)->Unit(benchmark::kMillisecond);

void BM_MonthOverview(benchmark::State& state) {
    auto& f = Fixture::get();
    auto zone = base::zoneNamed("Europe/Paris");
    for (auto _ : state) {
        benchmark::DoNotOptimize(app::loadMonthOverview(f.db, date::year{2025} / date::March, zone));
    }
}
BENCHMARK(BM_MonthOverview)->Unit(benchmark::kMillisecond);

void BM_StandUpDay(benchmark::State& state) {
    auto& f = Fixture::get();
    auto zone = base::zoneNamed("Europe/Paris");
    // Midnight in Paris at the start of 10 March, the day on which the fixture sets the clock. The
    // search therefore starts a week after the busy day, among the randomly spread events.
    auto today = base::fromDbTime("2025-03-09 23:00:00");
    for (auto _ : state) {
        benchmark::DoNotOptimize(views::standUpDay(store::lastEventBefore(f.db, today), today, zone));
    }
}
BENCHMARK(BM_StandUpDay)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
