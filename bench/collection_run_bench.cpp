// A 30-day collection from a stand-in GitHub serving 1,000 commits and 300 feed events: how long the
// run takes, and how much of it is the program's own work rather than waiting for answers.
#include <benchmark/benchmark.h>

#include <atomic>
#include <ctime>

#include "base/time.h"
#include "collect/collection_run.h"
#include "net/endpoints.h"
#include "store/migrations.h"
#include "support/stand_in_server.h"
#include "support/temp_dir.h"

using namespace mirelda;
using nlohmann::json;
namespace support = mirelda::testing;

namespace {

// At 43 minutes apart, commit 999 falls 42,957 minutes after the start, on 2 March at 19:57, so
// all 1,000 lie within the collected 30 days. Raising the count or the spacing would push some
// past the end.
constexpr int commitCount = 1000;
constexpr int feedCount = 300;
const base::Instant rangeStart = base::fromDbTime("2025-02-01 00:00:00");
const base::Instant now = base::fromDbTime("2025-03-03 12:00:00");

// The thread's CPU clock stands still while the thread is blocked, so a difference of two readings
// leaves out waiting. Both must be taken on the same thread, and work done on other threads is not
// in the figure.
double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

json commitAt(int i) {
    auto at = rangeStart + std::chrono::minutes(i * 43);
    return {
        {"sha", "sha" + std::to_string(i)},
        {"html_url", "https://github.example/o/r/commit/" + std::to_string(i)},
        {"repository", {{"full_name", "o/r"}}},
        {"commit",
         {{"message", "QWTR-" + std::to_string(i % 50) + " change number " + std::to_string(i) + "\n\nbody"},
          {"author", {{"date", date::format("%Y-%m-%dT%H:%M:%SZ", at)}}}}}};
}

json feedEventAt(int i) {
    // Newest first, one every two hours back from now.
    auto at = now - std::chrono::hours(2 * (i + 1));
    // Every event carries the payload fields of both types, whichever type it has; i % 3 makes 100
    // pushes and 200 comments.
    return {{"id", std::to_string(100000 + i)},
            {"type", i % 3 == 0 ? "PushEvent" : "IssueCommentEvent"},
            {"created_at", date::format("%Y-%m-%dT%H:%M:%SZ", at)},
            {"repo", {{"name", "o/r"}}},
            {"payload",
             {{"ref", "refs/heads/feature/QWTR-1"},
              {"size", 2},
              {"issue", {{"number", i}, {"title", "Issue"}}},
              {"comment", {{"body", "A comment about QWTR-2"}}}}}};
}

void BM_CollectThirtyDays(benchmark::State& state) {
    support::TempConfigDir config;
    auto db = store::openDatabase();
    store::runMigrations(db);
    support::StandInServer github;
    net::setEndpoint(net::githubApiEndpoint, github.url());

    std::vector<json> commits;
    for (int i = 0; i < commitCount; ++i) {
        commits.push_back(commitAt(i));
    }
    // Requests being answered at this moment, and the highest value that count has reached. Both
    // are atomic because handlers may overlap.
    std::atomic<int> inFlight{0};
    std::atomic<int> mostInFlight{0};
    auto track = [&](auto&& answer) {
        int n = ++inFlight;
        int seen = mostInFlight.load();
        // A failed exchange reloads seen, so the loop ends either when n is stored or when another
        // request has already recorded a peak at least as high.
        while (n > seen && !mostInFlight.compare_exchange_weak(seen, n)) {
        }
        auto reply = answer();
        --inFlight;
        return reply;
    };
    github.on("GET", "/search/commits", [&](const support::RecordedRequest& r) {
        return track([&] {
            auto q = r.param("q").value_or("");
            // The 12 skips the length of "author-date:". The rest of the query must be just
            // "from..to", since everything after the two dots is parsed as the end.
            auto range = q.substr(q.find("author-date:") + 12);
            auto from = base::parseInstant(range.substr(0, range.find("..")));
            auto to = base::parseInstant(range.substr(range.find("..") + 2));
            int page = std::stoi(r.param("page").value_or("1"));
            json items = json::array();
            int index = 0;
            for (const auto& c : commits) {
                auto at = base::parseInstant(c["commit"]["author"]["date"].get<std::string>());
                // The order of the tests matters: index goes up only for commits inside the range,
                // so it numbers the matches. Page 2 passes over matches 0 to 99 and takes 100 to
                // 199.
                if (at >= from && at <= to && index++ >= (page - 1) * 100 && items.size() < 100) {
                    items.push_back(c);
                }
            }
            return support::Reply::json({{"items", items}});
        });
    });
    github.on("GET", "/users/ada/events", [&](const support::RecordedRequest& r) {
        return track([&] {
            int page = std::stoi(r.param("page").value_or("1"));
            json events = json::array();
            // Page 3 ends at event 299; page 4 would start at 300, so the loop does not run and
            // the answer is an empty array.
            for (int i = (page - 1) * 100; i < std::min(feedCount, page * 100); ++i) {
                events.push_back(feedEventAt(i));
            }
            return support::Reply::json(events);
        });
    });

    auto settings = store::defaultSettings();
    settings["timezone"] = "UTC";
    settings["github.username"] = "ada";
    settings["github.token"] = "token";
    settings["gitlab.url"] = "";
    const auto typed = store::parseSettings(settings);
    base::FixedClock clock(now);

    double ownSeconds = 0;
    for (auto _ : state) {
        // A new log for each run keeps the error text to the run that failed. The database is not
        // renewed: runs after the first meet what earlier ones stored.
        collect::RunLog log;
        double cpuBefore = threadCpuSeconds();
        bool ok = collect::runCollection(db, typed, {.from = "2025-02-01", .to = "2025-03-02"}, log);
        ownSeconds += threadCpuSeconds() - cpuBefore;
        if (!ok) {
            state.SkipWithError(log.text().c_str());
            break;
        }
    }
    // kAvgIterations divides the sum by the number of runs: 0.25 s over 5 runs shows as 50 ms.
    state.counters["own_work_ms"] = benchmark::Counter(ownSeconds * 1000, benchmark::Counter::kAvgIterations);
    state.counters["requests"] =
        static_cast<double>(github.requestCount()) / static_cast<double>(state.iterations());
    state.counters["most_in_flight"] = mostInFlight.load();
    net::resetEndpoints();
}
// Real time is reported because waiting for answers is part of how long a run takes; own_work_ms
// gives the CPU share.
BENCHMARK(BM_CollectThirtyDays)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
