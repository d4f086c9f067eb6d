#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace mirelda::collect {

enum class LogLevel { info, warn, error, line };

// "info", "warn", "error" or "line".
std::string_view levelName(LogLevel level);

struct LogLine {
    LogLevel level = LogLevel::line;
    std::string text{};
};

// How far a job over chosen days has got: `done` of its `total` steps (a day of a backfill, a piece of
// a source's window in a collection), for a progress bar.
struct Progress {
    std::int64_t done = 0;
    std::int64_t total = 0;
};

// The line log of one job (a collection, the automatic collection, a backfill). The screens that show
// it show the texts only; the level is kept with each line.
//
// Any thread may write: a job writes from its worker thread while the window shows the lines. The
// listener sees every line once, in the order of `lines()`, before the writing call returns; it may
// read the log (`text()`, `lines()`) but should hand slow work elsewhere, since writers wait for it.
class RunLog {
  public:
    using Listener = std::function<void(const LogLine&)>;
    using ProgressListener = std::function<void(const Progress&)>;

    explicit RunLog(Listener listener = {}, ProgressListener onProgress = {});
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    void info(std::string text);
    void warn(std::string text);
    void error(std::string text);
    // A plain progress line.
    void line(std::string text);
    void write(LogLevel level, std::string text);
    // Tells the progress listener how far the job has got; not kept among the lines.
    void progress(Progress progress);

    std::vector<LogLine> lines() const;
    // The texts of all lines joined by line feeds; empty when nothing was written.
    std::string text() const;

  private:
    Listener listener_;
    ProgressListener onProgress_;
    // Held while the listener runs so that it sees the lines in order; recursive so that a listener
    // may itself write to the log.
    std::recursive_mutex writeMutex_;
    mutable std::mutex linesMutex_;
    std::vector<LogLine> lines_;
};

}  // namespace mirelda::collect
