#pragma once

#include <optional>

#include "app/command_line.h"
#include "base/clock.h"
#include "base/waiting.h"
#include "collect/collection_estimate.h"
#include "collect/run_log.h"

// What the commands that may run for long (a collection over chosen days, a backfill) show on the
// command line: the estimate and a question before they start, a progress bar while they run.
namespace mirelda::app {

// Whether the user already agreed to long work: `--yes` gives it for scripts.
enum class Agreement { ask, given };

// Whether the work may start. An estimate under the threshold (or none) starts at once, saying
// nothing. Above it, the estimate goes to the error output; then, with --yes, the work starts; on a
// terminal the user is asked ("y" starts it); elsewhere (cron, a script, a pipe) it does not start and
// the message names --yes: the requests a long span sends cannot be called back, and a job written
// once gets the message in its first mail.
bool mayStartLongWork(const CommandContext& context,
                      const std::optional<collect::CollectionEstimate>& estimate, Agreement agreement);

// The log of a long command: each line on the standard output as today and, when the error output is
// a terminal, a progress bar below the lines with the time left at the pace so far (the estimate's
// before the first step is done), cleared once the work ends.
class CommandLog {
  public:
    CommandLog(const CommandContext& context, const std::optional<collect::CollectionEstimate>& estimate);
    CommandLog(const CommandLog&) = delete;
    CommandLog& operator=(const CommandLog&) = delete;
    ~CommandLog();

    collect::RunLog& log() { return log_; }

  private:
    void printLine(const collect::LogLine& line);
    void showProgress(const collect::Progress& progress);
    void clearBar();

    const CommandContext& context_;
    const bool barShown_;
    std::optional<std::chrono::seconds> estimated_;
    base::InstantMs started_;
    std::string bar_;
    collect::RunLog log_;
};

// "[##########----------] 12/30, about 4 min left": the bar of `progress`, `elapsed` since the start.
std::string progressBarText(const collect::Progress& progress, std::chrono::milliseconds elapsed,
                            std::optional<std::chrono::seconds> estimated);

}  // namespace mirelda::app
