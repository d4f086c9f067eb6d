#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "collect/collection_run.h"
#include "collect/run_log.h"
#include "store/database.h"
#include "store/settings.h"

namespace mirelda::collect {

// The pause per day when none is given, in seconds: keeps a long backfill under GitHub's search rate
// limit (30 searches a minute).
inline constexpr double defaultBackfillDelaySeconds = 2.1;

struct BackfillArgs {
    // The oldest and the newest day: "today", "yesterday" or "YYYY-MM-DD", in the `timezone` setting.
    std::string since{};
    std::string until = "today";
    // The source names to collect; empty means every source.
    std::vector<std::string> sources{};
    // The pause per day while GitHub takes part; the time a day took counts towards it. Below 0 is 0.
    double delaySeconds = defaultBackfillDelaySeconds;
};

enum class BackfillOutcome {
    // Every day of the span was collected.
    collected,
    // Stopped by the stop request before a day, or on a problem during one.
    stopped,
    // Refused at the start: days that cannot be read or are in the wrong order, or no configured source.
    refused,
};

// What a backfill collects of a day: from its start to the earlier of the next day's start and `now`.
Window backfillDayWindow(date::sys_days day, base::Zone zone, base::Instant now);

// Collects the span one day at a time, newest first, from the configured sources among those asked
// for, writing every step to `log` and its progress after each day; then refreshes the ticket titles.
// It never touches sync_states.
//
// `stopRequest` is looked at before each day and ends the pause between days at once; a day that has
// begun is always finished. `abort` (the program is closing) ends the requests themselves.
// Does not take the JobLock: callers run it inside it as the job "backfill".
BackfillOutcome runBackfillOutcome(const store::Database& db, const store::Settings& settings,
                                   const BackfillArgs& args, RunLog& log, std::stop_token stopRequest = {},
                                   std::stop_token abort = {});
// The same; true when every day of the span was collected.
bool runBackfill(const store::Database& db, const store::Settings& settings, const BackfillArgs& args,
                 RunLog& log, std::stop_token stopRequest = {}, std::stop_token abort = {});

}  // namespace mirelda::collect
