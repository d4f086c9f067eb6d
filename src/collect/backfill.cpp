/*
 * Collects past days again from the chosen sources, one local day at a time from the newest back
 * to the oldest. Dates and sources are checked first, and a refusal comes before any event is
 * collected. The loop then stores each source's events and records the covered window, and a stop
 * or the first failure ends it with the day to resume from. Because days run backwards, all newer
 * days of the range are complete at that point, so one date is enough to resume.
 */
#include "collect/backfill.h"

#include <algorithm>
#include <cmath>

#include "base/errors.h"
#include "base/text.h"
#include "base/time.h"
#include "base/waiting.h"
#include "collect/collected_events.h"
#include "collect/collection_run.h"
#include "collect/coverage_recorder.h"
#include "collect/service_messages.h"
#include "collect/source_catalogue.h"
#include "store/secret_protection.h"

namespace mirelda::collect {
namespace {

using base::Instant;
using std::chrono::milliseconds;

// As plain day numbers, dates can be counted and stepped without the zone; only
// `backfillDayWindow` turns them back into instants.
date::sys_days dayOf(Instant start, base::Zone zone) {
    return date::sys_days(base::localDate(start, zone));
}

std::string dayText(date::sys_days day) {
    return date::format("%Y-%m-%d", date::year_month_day(day));
}

milliseconds pauseOf(double delaySeconds) {
    // Written as a negated comparison so that NaN is caught too. Zero, negative and infinite
    // delays mean no pause; 1.5 gives 1500 ms.
    if (!(delaySeconds > 0) || !std::isfinite(delaySeconds)) {
        return milliseconds(0);
    }
    return milliseconds(std::llround(delaySeconds * 1000));
}

// A source's name takes all its accounts; an account's name ("github@oss") that account alone.
bool isWanted(const BackfillArgs& args, const std::string& account) {
    // Without an "@" the search finds nothing and the whole name is the source. An empty list of
    // wanted sources takes every account.
    const std::string source = account.substr(0, account.find('@'));
    return args.sources.empty() || std::ranges::find(args.sources, account) != args.sources.end() ||
           std::ranges::find(args.sources, source) != args.sources.end();
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const auto& part : parts) {
        text += (text.empty() ? "" : std::string(separator)) + part;
    }
    return text;
}

}  // namespace

Window backfillDayWindow(date::sys_days day, base::Zone zone, Instant now) {
    // The end is the next local midnight, not start plus 24 hours, so days with a clock change are
    // covered exactly. For today it is cut to `now`.
    return {base::startOfDay(date::year_month_day(day), zone),
            std::min(base::startOfDay(date::year_month_day(day + date::days(1)), zone), now)};
}

BackfillOutcome runBackfillOutcome(const store::Database& db, const store::Settings& savedSettings,
                                   const BackfillArgs& args, RunLog& log, std::stop_token stopRequest,
                                   std::stop_token abort) {
    // Secrets that a locked keyring kept sealed at start-up are read again if it was unlocked since.
    const store::Settings settings = store::withUnsealedSecrets(db, savedSettings);
    const base::Zone zone = settings.zone;
    if (auto warning = store::unknownZoneWarning(settings)) {
        log.warn(*warning);
    }
    Instant oldestStart;
    Instant newestStart;
    try {
        oldestStart = base::parseDay(args.since, zone);
        newestStart = base::parseDay(args.until, zone);
    } catch (const base::UsageError& e) {
        log.error(e.what());
        return BackfillOutcome::refused;
    }
    // Both are day starts, so the same day twice passes and collects one day.
    if (newestStart < oldestStart) {
        log.error("The newest day is before the oldest one.");
        return BackfillOutcome::refused;
    }
    if (newestStart > base::Clock::now()) {
        // A day that has not begun has nothing to collect, and its window would end before it starts.
        log.error("The newest day " + base::formatDay(newestStart, zone) + " has not started yet.");
        return BackfillOutcome::refused;
    }

    auto all = buildSources(settings, db);
    // Bare pointers into `all`, which owns the sources and has to stay alive and unchanged until
    // the loop over the days ends.
    std::vector<Source*> taken;
    std::vector<std::string> names;
    // Only noted inside the loop, so that the log names every sealed source before the run is
    // refused.
    bool sealed = false;
    const auto keyringMessage = store::unavailableSecretKeyMessage();
    for (auto& source : all) {
        const std::string name = source->source();
        if (!isWanted(args, name)) {
            continue;
        }
        // Days collected without a source whose token is only sealed for now would look complete.
        if (auto problem = sealedSecretProblem(db, name, keyringMessage)) {
            sealed = true;
            log.error("[" + name + "] " + *problem);
        } else if (store::isSourceConfigured(name, settings)) {
            taken.push_back(source.get());
            names.push_back(name);
        } else {
            log.warn("[" + name + "] not configured, skipped");
        }
    }
    if (sealed) {
        return BackfillOutcome::refused;
    }
    if (taken.empty()) {
        log.error("No configured source to collect.");
        return BackfillOutcome::refused;
    }

    const milliseconds pause = pauseOf(args.delaySeconds);
    // One paced source is enough to slow the whole run, since a day's sources are collected
    // together.
    const bool paced =
        std::ranges::any_of(names, [](const std::string& name) { return sourceEntry(name)->pacedBackfill; });
    const date::sys_days oldest = dayOf(oldestStart, zone);
    const date::sys_days newest = dayOf(newestStart, zone);
    // Both ends count: 1 to 4 March is 3 + 1 = 4 days.
    const long count = (newest - oldest).count() + 1;
    log.info("Collecting " + std::to_string(count) + " day(s) from " + dayText(newest) + " back to " +
             dayText(oldest) + ": " + joined(names, ", "));

    // Closing the program stops the backfill as the Stop button does, and also ends its requests.
    std::stop_source stopping;
    // A callback runs at once when its stop was already requested, so such a run ends before its
    // first day. `stopping` is declared first because both callbacks refer to it.
    std::stop_callback onStop(stopRequest, [&] { stopping.request_stop(); });
    std::stop_callback onAbort(abort, [&] { stopping.request_stop(); });

    long done = 0;
    CoverageRecorder coverage(db, zone, base::Clock::now());
    for (date::sys_days day = newest; day >= oldest; day -= date::days(1)) {
        const std::string dayName = dayText(day);
        // Checked only between days: a stop request lets the current day finish, so the day named
        // here has not been started and is the right one to resume with.
        if (stopping.stop_requested()) {
            log.warn("Stopped before " + dayName + ": " + std::to_string(done) +
                     " day(s) collected. Resume with the newest day set to " + dayName + ".");
            return BackfillOutcome::stopped;
        }
        const base::InstantMs began = base::Clock::nowMs();
        const Window window = backfillDayWindow(day, zone, base::Clock::now());
        std::vector<std::string> parts;
        for (Source* source : taken) {
            try {
                // Gets `abort`, not the combined token: the Stop button must not cut a day short,
                // while closing the program may.
                parts.push_back(
                    source->source() + " " +
                    std::to_string(storeCollectedEvents(db, *source, window.start, window.end, abort)));
                // Reached only when storing did not throw, so a window is not recorded as covered
                // after a failed collection.
                coverage.collected(source->source(), window.start, window.end);
            } catch (const std::exception& e) {
                auto message = sourceFailureMessage(source->source(), e);
                // Recording the failure can itself meet a problem; its text is added to the
                // message so that both reach the log.
                if (auto problem = coverage.failed(source->source(), window.start, window.end, message)) {
                    message += " " + *problem;
                }
                log.error("Stopped on " + dayName + " (" + source->source() + "): " + message);
                log.line(
                    std::to_string(done) +
                    " day(s) collected before the problem. After fixing it, resume with the newest day set "
                    "to " +
                    dayName + ".");
                // Sources earlier in the list have already stored this day, but it is not counted
                // in `done`; resuming collects it again for all of them.
                return BackfillOutcome::stopped;
            }
        }
        done += 1;
        log.line(dayName + "  " + joined(parts, "  ") + "  (" + std::to_string(done) + "/" +
                 std::to_string(count) + ")");
        log.progress({.done = done, .total = count});
        // The pause keeps a search under its rate limit (GitHub's), so it is only taken between days.
        if (paced && day > oldest) {
            // The time the day took counts towards the delay: with 2 s wanted and 0.5 s spent, 1.5
            // s remain, and a slower day leaves nothing to wait. The result can be ignored, as the
            // check at the top of the loop sees a stop.
            base::pause(pause - (base::Clock::nowMs() - began), stopping.get_token());
        }
    }

    // Runs once, after the last day; a stopped or failed run returns earlier and leaves the titles
    // alone.
    refreshTicketTitles(db, settings, log, LogLevel::warn, abort, coverage.stepFailure("ticket titles"));
    log.info("Done: " + std::to_string(done) + " day(s) collected.");
    return BackfillOutcome::collected;
}

bool runBackfill(const store::Database& db, const store::Settings& settings, const BackfillArgs& args,
                 RunLog& log, std::stop_token stopRequest, std::stop_token abort) {
    // Refused and stopped both become false; a caller that has to tell them apart uses
    // `runBackfillOutcome`.
    return runBackfillOutcome(db, settings, args, log, stopRequest, abort) == BackfillOutcome::collected;
}

}  // namespace mirelda::collect
