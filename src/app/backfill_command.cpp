/*
 * Runs two commands over the configured sources: a backfill of past days and a connection test.
 * Both check their arguments, source names included, before they open the database and load the
 * settings. The backfill then estimates the work, asks for agreement, and runs under the job lock
 * with a stop token tied to signals; its outcome becomes the exit code.
 */
#include "app/backfill_command.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ostream>

#include "app/job_lock.h"
#include "app/long_work.h"
#include "app/stop_on_signals.h"
#include "base/errors.h"
#include "base/text.h"
#include "collect/backfill.h"
#include "collect/collection_run.h"
#include "collect/source_catalogue.h"
#include "collect/test_connection.h"
#include "store/migrations.h"
#include "store/settings.h"

namespace mirelda::app {
namespace {

constexpr std::string_view backfillUsage =
    "Usage: mirelda backfill --since DAY [--until DAY] [--sources LIST] [--delay SECONDS] [--yes]";
std::string checkedSourceName(std::string name) {
    if (!collect::sourceEntry(name)) {
        throw base::UsageError("Unknown source \"" + name + "\": use " + collect::sourceNameList() + ".");
    }
    return name;
}

// Splits at commas, trims each part and drops empty ones. For "jira, gitlab" (12 characters) the
// first comma is at 4, so the next part starts at 5; no further comma is found, the end is clipped
// to 12, and start becomes 13, which ends the loop. Duplicates are kept, and a list such as "," is
// refused because no name remains.
std::vector<std::string> sourceList(const std::string& list) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= list.size()) {
        auto comma = std::min(list.find(',', start), list.size());
        if (auto name = base::trim(list.substr(start, comma - start)); !name.empty()) {
            names.push_back(checkedSourceName(name));
        }
        start = comma + 1;
    }
    if (names.empty()) {
        throw base::UsageError("The option --sources needs source names separated by commas.");
    }
    return names;
}

// The whole text must be one finite number. "2.1s" fails because parsing stops before the end, and
// "inf" parses but fails the finite check.
double seconds(const std::string& text) {
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        throw base::UsageError("The option --delay needs a number of seconds, like 2.1.");
    }
    return value;
}

}  // namespace

int backfillCommand(CommandContext& context) {
    collect::BackfillArgs args;
    bool sinceGiven = false;
    Agreement agreement = Agreement::ask;
    const auto& a = context.args;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (auto since = optionValue(a, i, "--since")) {
            args.since = *since;
            sinceGiven = true;
        } else if (auto until = optionValue(a, i, "--until")) {
            args.until = *until;
        } else if (auto list = optionValue(a, i, "--sources")) {
            args.sources = sourceList(*list);
        } else if (auto delay = optionValue(a, i, "--delay")) {
            args.delaySeconds = seconds(*delay);
        } else if (a[i] == "--yes") {
            agreement = Agreement::given;
        } else {
            throw base::UsageError("Unknown argument " + a[i] + ". " + std::string(backfillUsage));
        }
    }
    // The oldest day has no default, so leaving it out is an error and not a backfill from some
    // assumed day.
    if (!sinceGiven) {
        throw base::UsageError("Give the oldest day with --since. " + std::string(backfillUsage));
    }

    auto db = openProgramDatabase(context, DatabaseUse::collect);
    auto settings = loadCommandSettings(context, db);
    // The estimate comes before the lock and the log, so declining the work leaves no job started.
    auto estimate = collect::estimateBackfill(settings, args, base::Clock::now());
    if (!mayStartLongWork(context, estimate, agreement)) {
        return exitRefused;
    }
    CommandLog log(context, estimate);
    StopOnSignals stop;
    JobLock jobs(jobLockBeside(db.path()));
    collect::BackfillOutcome outcome;
    // Only a busy lock is turned into a refusal here; other exceptions leave the command.
    try {
        outcome = jobs.run("backfill", [&] {
            return collect::runBackfillOutcome(db, settings, args, log.log(), stop.token());
        });
    } catch (const JobBusy& busy) {
        context.err << busy.what() << "\n";
        return exitRefused;
    }
    switch (outcome) {
        case collect::BackfillOutcome::collected:
            return exitSuccess;
        case collect::BackfillOutcome::refused:
            return exitRefused;
        // An outcome not listed above also counts as a failure, so it can't pass for a complete
        // backfill.
        case collect::BackfillOutcome::stopped:
        default:
            return exitFailure;
    }
}

int testConnectionCommand(CommandContext& context) {
    if (context.args.size() != 1) {
        throw base::UsageError("Usage: mirelda test-connection " + collect::sourceNameChoices());
    }
    std::string source = checkedSourceName(context.args.front());
    auto db = openProgramDatabase(context);
    auto settings = loadCommandSettings(context, db);
    // The answer names the account as the service spells it.
    context.out << base::terminalText(collect::testConnection(source, settings, db),
                                      base::LineBreaks::replace)
                << "\n";
    return exitSuccess;
}

}  // namespace mirelda::app
