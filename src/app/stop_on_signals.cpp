/*
 * Carries SIGINT and SIGTERM out of the signal handler through a pipe to a watcher thread, which
 * makes the stop request. The constructor creates the pipe, starts the reader, publishes the write
 * end and only then installs the handlers. The destructor undoes these steps in reverse order.
 */
#include "app/stop_on_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>

namespace mirelda::app {
namespace {

constexpr char signalled = 1;
constexpr char finished = 0;

// The write end of the pipe of the StopOnSignals in force, or -1.
std::atomic<int> signalPipe{-1};

// Puts errno back because the interrupted code may still be about to read it.
extern "C" void onStopSignal(int) {
    int saved = errno;
    if (int fd = signalPipe.load(); fd >= 0) {
        char byte = signalled;
        [[maybe_unused]] auto written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

}  // namespace

StopOnSignals::StopOnSignals() {
    if (::pipe2(pipe_, O_CLOEXEC) != 0) {
        throw std::runtime_error("Cannot prepare for Ctrl-C.");
    }
    // The copied source shares its stop state with source_, so tokens handed out earlier see the
    // request.
    watcher_ = std::jthread([stop = source_, fd = pipe_[0]]() mutable {
        char byte = finished;
        for (;;) {
            auto got = ::read(fd, &byte, 1);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0 || byte == finished) {
                return;
            }
            stop.request_stop();
        }
    });
    signalPipe.store(pipe_[1]);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &previousInterrupt_);
    ::sigaction(SIGTERM, &action, &previousTerminate_);
}

StopOnSignals::~StopOnSignals() {
    ::sigaction(SIGINT, &previousInterrupt_, nullptr);
    ::sigaction(SIGTERM, &previousTerminate_, nullptr);
    signalPipe.store(-1);
    // The pipe keeps order, so queued signal bytes are read before this one ends the thread.
    char byte = finished;
    [[maybe_unused]] auto written = ::write(pipe_[1], &byte, 1);
    watcher_.join();
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

}  // namespace mirelda::app
