// The week's timesheet (mirelda timesheet --week --format csv) on the database of bench/window.sh:
// 1,000,300 events over nine years, the week ending with its busy day of 300 events. The floor is
// reading the same seven days' events alone, in the same run: the ratio says what the estimate, the
// stand-up phrases, the titles, the corrections and the CSV add to the reads every timesheet needs.
// The database is made in a scratch folder at each run (a few minutes).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "app/timesheet_reader.h"
#include "base/day_span.h"
#include "event_filler.h"
#include "scratch_dir.h"
#include "store/event_store.h"
#include "store/settings.h"
#include "store/time_corrections.h"
#include "views/timesheet.h"

namespace {

using namespace mirelda;

struct Week {
    ScratchDir dir;
    std::optional<store::Database> db;
    store::Settings settings;
    base::DaySpan days{};

    Week() {
        auto path = dir / "mirelda.db";
        bench::fillDatabase(path, bench::windowPlan(), bench::SearchIndex::none);
        db = store::openDatabase(path.string());
        settings = store::parseSettings(store::loadSettings(*db));
        // Monday 7 to Sunday 13 December 2026 in Paris; Friday is the busy day.
        days = base::DaySpan::weekHolding(
            date::year_month_day{date::year{2026}, date::month{12}, date::day{11}});
        store::setTimeCorrection(*db, "2026-12-09", "Formation", 120);
    }

    static Week& shared() {
        static Week week;
        return week;
    }
};

double medianMs(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

template <typename Work>
double msOf(Work work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Alternates the floor and the timesheet, so that both see the same machine.
void WeekTimesheetCsv(benchmark::State& state) {
    auto& week = Week::shared();
    std::vector<double> floor;
    std::vector<double> timesheet;
    std::size_t lines = 0;
    for (auto _ : state) {
        floor.push_back(msOf([&] {
            std::size_t count = 0;
            for (const auto& day : week.days.days()) {
                auto start = base::startOfDay(day, week.settings.zone);
                auto end = base::startOfDay(base::dayAfter(day), week.settings.zone);
                count += store::listEvents(*week.db, start, end).size();
            }
            benchmark::DoNotOptimize(count);
        }));
        timesheet.push_back(msOf([&] {
            auto rule = standup::timeRuleOf(week.settings);
            auto sheet = app::readTimesheet(*week.db, week.settings, week.days, rule);
            auto csv = views::writeTimesheet(
                views::TimesheetFormat::csv,
                {.first = "2026-12-07", .last = "2026-12-13", .roundMinutes = rule.round}, sheet);
            lines = sheet.size();
            benchmark::DoNotOptimize(csv);
        }));
    }
    state.counters["timesheet_ms"] = medianMs(timesheet);
    state.counters["floor_ms"] = medianMs(floor);
    state.counters["ratio"] = medianMs(timesheet) / medianMs(floor);
    state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(WeekTimesheetCsv)->Iterations(31)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
