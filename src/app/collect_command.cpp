/*
 * Reads the options of a collection, opens the database with its settings, estimates the work and
 * runs it under a job lock named after the database's path. The estimate comes before the run
 * because it decides whether the work may start, and the log is built from it too. An unknown
 * argument throws before the database is opened, while a start that is not allowed or a busy lock
 * ends with the refused exit code.
 */
#include <ostream>

#include "app/command_line.h"
#include "app/commands.h"
#include "app/job_lock.h"
#include "app/long_work.h"
#include "base/errors.h"
#include "collect/collection_run.h"
#include "store/migrations.h"
#include "store/settings.h"

namespace mirelda::app {

using base::UsageError;

int runCollectCommand(CommandContext& context) {
    collect::CollectionArgs args;
    Agreement agreement = Agreement::ask;
    const auto& a = context.args;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (auto value = optionValue(a, i, "--date")) {
            args.date = *value;
        } else if (auto from = optionValue(a, i, "--from")) {
            args.from = *from;
        } else if (auto to = optionValue(a, i, "--to")) {
            args.to = *to;
        } else if (a[i] == "--yes") {
            agreement = Agreement::given;
        } else {
            throw UsageError("Unknown argument " + a[i] +
                             ". Usage: mirelda collect [--date DAY | --from DAY [--to DAY]] [--yes]");
        }
    }

    auto db = openProgramDatabase(context, DatabaseUse::collect);
    auto settings = loadCommandSettings(context, db);
    auto estimate = collect::estimateCollection(settings, args, base::Clock::now());
    if (!mayStartLongWork(context, estimate, agreement)) {
        return exitRefused;
    }
    CommandLog log(context, estimate);
    JobLock jobs(jobLockBeside(db.path()));
    collect::RunOutcome outcome;
    try {
        outcome = jobs.run("collection",
                           [&] { return collect::runCollectionOutcome(db, settings, args, log.log()); });
    } catch (const JobBusy& busy) {
        context.err << busy.what() << "\n";
        return exitRefused;
    }
    // The default shares the failure arm, so an outcome added to the enum without an arm of its
    // own here ends the command as a failure and not as a success.
    switch (outcome) {
        case collect::RunOutcome::succeeded:
            return exitSuccess;
        case collect::RunOutcome::refused:
            return exitRefused;
        case collect::RunOutcome::failed:
        default:
            return exitFailure;
    }
}

}  // namespace mirelda::app
