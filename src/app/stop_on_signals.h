#pragma once

#include <csignal>
#include <stop_token>
#include <thread>

namespace mirelda::app {

// Turns Ctrl-C (SIGINT) and SIGTERM into a stop request while the object lives, so that a command
// waiting on the network or the clock ends at once and says so, instead of the process dying mid-way.
// The handlers only write a byte to a pipe (all a signal handler may safely do); a thread of its own
// reads it and raises the stop. The previous handlers are put back on destruction. One at a time.
class StopOnSignals {
  public:
    StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;
    ~StopOnSignals();

    std::stop_token token() const { return source_.get_token(); }

  private:
    std::stop_source source_;
    int pipe_[2] = {-1, -1};
    struct sigaction previousInterrupt_ {};
    struct sigaction previousTerminate_ {};
    std::jthread watcher_;
};

}  // namespace mirelda::app
