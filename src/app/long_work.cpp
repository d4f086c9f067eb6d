/*
 * Decides whether work expected to take long may begin, and reports on it while it runs. The
 * decision comes from the estimate, then the agreement passed in, and last an answer read from
 * standard input. Once work runs, the log object receives two kinds of callback: lines go to `out`
 * and progress goes to `err`. Both handlers erase the drawn bar first and share its last text, so
 * a line takes the bar's place and the bar reappears below it.
 */
#include "app/long_work.h"

#include <unistd.h>

#include <iostream>
#include <string>

#include "base/text.h"

namespace mirelda::app {
namespace {

constexpr std::size_t barWidth = 24;

// The commands print to the process's own outputs; a test that hands them other streams gets no bar.
bool errorOutputIsATerminal(const CommandContext& context) {
    // The stream is compared by address because isatty answers for the process's descriptor only
    // and knows nothing of where a substituted stream writes.
    return &context.err == &std::cerr && ::isatty(STDERR_FILENO) == 1;
}

bool inputIsATerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

bool agrees(std::string answer) {
    answer = base::toLowerAscii(base::trim(answer));
    return answer == "y" || answer == "yes";
}

}  // namespace

bool mayStartLongWork(const CommandContext& context,
                      const std::optional<collect::CollectionEstimate>& estimate, Agreement agreement) {
    if (!estimate || !collect::needsConfirmation(*estimate)) {
        return true;
    }
    context.err << collect::estimateText(*estimate) << "\n";
    if (agreement == Agreement::given) {
        return true;
    }
    // The question is written to `err` and answered on standard input, so both ends must reach a
    // person. Otherwise the read could wait on a pipe or swallow input meant for something else.
    if (&context.err != &std::cerr || !inputIsATerminal()) {
        context.err << "Not started: add --yes to start it without this question (from cron or a script).\n";
        return false;
    }
    context.err << "Start it? [y/N] " << std::flush;
    std::string answer;
    // End of input and an empty line both count as no.
    if (!std::getline(std::cin, answer) || !agrees(answer)) {
        context.err << "Not started.\n";
        return false;
    }
    return true;
}

std::string progressBarText(const collect::Progress& progress, std::chrono::milliseconds elapsed,
                            std::optional<std::chrono::seconds> estimated) {
    // A total of 0 becomes 1, which keeps the division below defined, and clamping `done` keeps
    // `barWidth - filled` from wrapping below zero.
    const std::int64_t total = std::max<std::int64_t>(progress.total, 1);
    const std::int64_t done = std::clamp<std::int64_t>(progress.done, 0, total);
    // For 12 of 30, 12 * 24 / 30 rounds down to 9, giving 9 '#' and 15 '-'.
    const auto filled = static_cast<std::size_t>(done * static_cast<std::int64_t>(barWidth) / total);
    std::string text = "[" + std::string(filled, '#') + std::string(barWidth - filled, '-') + "] " +
                       std::to_string(done) + "/" + std::to_string(total);
    std::optional<std::chrono::seconds> left;
    if (done > 0) {
        // Assumes the remaining steps go at the average pace so far: 12 of 30 done in 120 s leaves
        // 120 * 18 / 12 = 180 s.
        left = std::chrono::round<std::chrono::seconds>(elapsed * (total - done) / done);
    } else if (estimated) {
        left = estimated;
    }
    if (done == total) {
        return text;
    }
    if (left) {
        text += ", " + collect::durationText(*left) + " left";
    }
    return text;
}

// Keeps a reference to `context`, which must therefore outlive this object. `log_` is the last
// member declared, so whatever its callbacks use is constructed before it.
CommandLog::CommandLog(const CommandContext& context,
                       const std::optional<collect::CollectionEstimate>& estimate)
    : context_(context),
      barShown_(errorOutputIsATerminal(context)),
      estimated_(estimate ? std::optional(estimate->time) : std::nullopt),
      started_(base::Clock::nowMs()),
      log_([this](const collect::LogLine& line) { printLine(line); },
           [this](const collect::Progress& progress) { showProgress(progress); }) {}

CommandLog::~CommandLog() {
    clearBar();
}

void CommandLog::printLine(const collect::LogLine& line) {
    clearBar();
    // A line may quote a meeting subject or a server's answer: one line on the terminal, acting on nothing.
    context_.out << base::terminalText(line.text, base::LineBreaks::replace) << std::endl;
    // `bar_` stays empty when no bar is shown, so nothing is redrawn then.
    if (!bar_.empty()) {
        context_.err << bar_ << std::flush;
    }
}

void CommandLog::showProgress(const collect::Progress& progress) {
    if (!barShown_) {
        return;
    }
    clearBar();
    bar_ = progressBarText(progress, base::Clock::nowMs() - started_, estimated_);
    context_.err << bar_ << std::flush;
}

void CommandLog::clearBar() {
    if (barShown_ && !bar_.empty()) {
        // Returns to the start of the line and erases to its end. `bar_` keeps its text, which
        // printLine needs to draw the bar again.
        context_.err << "\r\033[K" << std::flush;
    }
}

}  // namespace mirelda::app
