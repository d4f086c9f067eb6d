// The automatic collection on the real clock: how late the first request of a run comes after the
// instant the run was planned for, and what a pending timer costs while nothing is due.
//   bench_auto_collect [runs] [idle seconds]
#include <sys/resource.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/auto_collector.h"
#include "app/runtime_context.h"
#include "base/time.h"
#include "base/waiting.h"
#include "net/endpoints.h"
#include "store/migrations.h"
#include "support/stand_in_server.h"
#include "support/temp_dir.h"

using namespace mirelda;
using namespace std::chrono_literals;
namespace support = mirelda::testing;
using nlohmann::json;

namespace {

// RUSAGE_SELF adds up the threads of the whole process, so work on a timer thread counts as well
// as the main thread's. User and system time are summed, each as whole seconds plus microseconds:
// 2 s and 500,000 µs give 2.5.
double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](timeval t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 60;

    support::TempConfigDir config;
    support::StandInServer github;
    net::setEndpoint(net::githubApiEndpoint, github.url());
    std::mutex mutex;
    std::condition_variable arrived;
    // Guarded by mutex, as the server's handler writes it while main waits for it. Empty means
    // that the current run has not sent its request yet.
    std::optional<base::InstantMs> firstRequest;
    github.on("GET", "/search/commits", [&](const support::RecordedRequest&) {
        std::lock_guard lock(mutex);
        // Later requests of the same run leave the time alone, so the figure is the delay to the
        // first one.
        if (!firstRequest) {
            firstRequest = base::Clock::nowMs();
            arrived.notify_all();
        }
        return support::Reply::json({{"items", json::array()}});
    });
    github.on("GET", "/users/ada/events", support::Reply::json(json::array()));

    auto settings = store::defaultSettings();
    settings["timezone"] = "UTC";
    settings["auto_collect_minutes"] = "60";
    settings["github.username"] = "ada";
    settings["github.token"] = "token";
    app::RuntimeContext context{.db = store::openDatabase(),
                                .settings = app::SettingsHolder(settings),
                                .jobs = {},
                                .refresh = [] {},
                                .settingsSaved = [] {},
                                .autoCollect = {},
                                .push = [](const std::string&, const app::Json&) {},
                                .refreshUnlessEditing = [] {}};
    store::runMigrations(context.db);

    for (int run = 0; run < runs; ++run) {
        // A fresh database each time, so the run is planned 5 s from now.
        context.db.execute("DELETE FROM sync_states");
        {
            // The reset comes before the new collector exists, so it cannot wipe out the request
            // this run is about to wait for.
            std::lock_guard lock(mutex);
            firstRequest.reset();
        }
        // Declared before the lock below, so leaving the loop body releases the mutex first and
        // destroys the collector after it. A handler still waiting for the mutex can then finish.
        app::AutoCollector collector(context);
        collector.schedule();
        auto planned = *collector.plannedAt();
        std::unique_lock lock(mutex);
        // The predicate is checked before sleeping, so a request that came in before this line is
        // not missed.
        arrived.wait_for(lock, 30s, [&] { return firstRequest.has_value(); });
        if (!firstRequest) {
            std::printf("run %d: no request\n", run + 1);
            return 1;
        }
        std::printf("run %d: first request %lld ms after the planned instant\n", run + 1,
                    static_cast<long long>((*firstRequest - planned).count()));
    }

    // Idle: a run an hour away, and nothing else to do.
    app::AutoCollector collector(context);
    collector.schedule();
    // Read after schedule(), which keeps the cost of planning out of the idle figure.
    double before = processCpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    double used = processCpuSeconds() - before;
    // Scaled to an hour: 0.01 s used in 60 s prints as 0.6 s per hour.
    std::printf("idle with a pending run: %.6f s of CPU in %d s, %.6f s per hour\n", used, idleSeconds,
                used * 3600.0 / idleSeconds);
    return 0;
}
