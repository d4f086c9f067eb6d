/*
 * Keeps a job's lines in memory and passes each one to the listener as it is written. Two locks
 * are taken in a fixed order, writeMutex_ for the whole call and then linesMutex_ for the list
 * alone.
 */
#include "collect/run_log.h"

namespace mirelda::collect {

std::string_view levelName(LogLevel level) {
    switch (level) {
        case LogLevel::info:
            return "info";
        case LogLevel::warn:
            return "warn";
        case LogLevel::error:
            return "error";
        case LogLevel::line:
            break;
    }
    return "line";
}

RunLog::RunLog(Listener listener, ProgressListener onProgress)
    : listener_(std::move(listener)), onProgress_(std::move(onProgress)) {}

void RunLog::info(std::string text) {
    write(LogLevel::info, std::move(text));
}
void RunLog::warn(std::string text) {
    write(LogLevel::warn, std::move(text));
}
void RunLog::error(std::string text) {
    write(LogLevel::error, std::move(text));
}
void RunLog::line(std::string text) {
    write(LogLevel::line, std::move(text));
}

void RunLog::write(LogLevel level, std::string text) {
    std::lock_guard writing(writeMutex_);
    LogLine entry{.level = level, .text = std::move(text)};
    {
        // Let go before the listener runs: the listener may call text() or lines(), which take
        // this same non-recursive mutex on the same thread.
        std::lock_guard lock(linesMutex_);
        lines_.push_back(entry);
    }
    if (listener_) {
        listener_(entry);
    }
}

void RunLog::progress(Progress progress) {
    // The same lock as the lines': a bar drawn between two lines never cuts one.
    std::lock_guard writing(writeMutex_);
    if (onProgress_) {
        onProgress_(progress);
    }
}

std::vector<LogLine> RunLog::lines() const {
    // The caller gets a copy made under the lock, so it can walk the lines while other threads go
    // on writing.
    std::lock_guard lock(linesMutex_);
    return lines_;
}

std::string RunLog::text() const {
    std::lock_guard lock(linesMutex_);
    std::string joined;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (i > 0) {
            joined += '\n';
        }
        joined += lines_[i].text;
    }
    return joined;
}

}  // namespace mirelda::collect
