#include "app/stop_signals.h"

#include <csignal>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>

namespace mirelda::app {
namespace {

// A signal handler may only use async-signal-safe calls: it writes one byte into a pipe and lets
// the watcher thread do the rest.
int wakeFds[2] = {-1, -1};
std::atomic<int> signalsSeen{0};
struct sigaction previousInt {};
struct sigaction previousTerm {};

constexpr char stopByte = 's';
constexpr char quitByte = 'q';

extern "C" void onStopSignal(int signal) {
    if (signalsSeen.fetch_add(1) == 0) {
        int saved = errno;
        [[maybe_unused]] auto written = ::write(wakeFds[1], &stopByte, 1);
        errno = saved;
        return;
    }
    // The second one: end at once, the way the signal ends a program that does not catch it.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    ::sigaction(signal, &plain, nullptr);
    ::raise(signal);
}

}  // namespace

StopOnSignals::StopOnSignals() {
    if (::pipe(wakeFds) != 0) {
        throw std::runtime_error("Cannot watch for Ctrl-C.");
    }
    signalsSeen = 0;
    watcher_ = std::jthread([this, readFd = wakeFds[0]] {
        char byte = 0;
        while (true) {
            auto got = ::read(readFd, &byte, 1);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0 || byte == quitByte) {
                return;
            }
            stop_.request_stop();
        }
    });
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &previousInt);
    ::sigaction(SIGTERM, &action, &previousTerm);
}

StopOnSignals::~StopOnSignals() {
    ::sigaction(SIGINT, &previousInt, nullptr);
    ::sigaction(SIGTERM, &previousTerm, nullptr);
    [[maybe_unused]] auto written = ::write(wakeFds[1], &quitByte, 1);
    watcher_.join();
    ::close(wakeFds[0]);
    ::close(wakeFds[1]);
    wakeFds[0] = wakeFds[1] = -1;
}

}  // namespace mirelda::app
