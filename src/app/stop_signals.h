#pragma once

#include <stop_token>
#include <thread>

namespace mirelda::app {

// The command line's Stop button: while it lives, the first Ctrl-C (SIGINT) or SIGTERM fires `token()`
// so a job can end cleanly at its next stopping point; a second one ends the program at once, by that
// signal. The previous handling of both signals comes back when it goes.
class StopOnSignals {
  public:
    StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;
    ~StopOnSignals();

    std::stop_token token() const { return stop_.get_token(); }

  private:
    std::stop_source stop_;
    // Reads what the signal handler wrote, outside the handler, where a stop request may be made.
    std::jthread watcher_;
};

}  // namespace mirelda::app
