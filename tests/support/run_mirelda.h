#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mirelda::testing {

class TempDir;

struct ProcessResult {
    // -1 when a signal ended the program.
    int exitCode = -1;
    // The signal that ended the program, 0 when it exited.
    int signal = 0;
    std::string out;
    std::string err;
};

// Runs a program with the arguments as given (no shell), waits for it and returns its exit status
// and everything it printed. `workDir` empty keeps the current folder. `started` receives the process
// id as soon as the program runs (to send it signals). Standard input reads `input` (nothing when
// none is given).
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::filesystem::path& workDir = {},
                         const std::function<void(int pid)>& started = {}, const std::string& input = {});

// Runs a program on a terminal of its own (a pseudo-terminal for its three standard streams), as a
// person at a terminal does: each time what it printed ends with `question`, the terminal types the
// next of `answers` and Enter. `out` holds everything the terminal showed, both outputs mixed.
ProcessResult runOnTerminal(const std::string& program, const std::vector<std::string>& args,
                            const std::string& question = {}, std::vector<std::string> answers = {});

// What keeps a program's writes from reaching its files, as a user's computer would.
struct WriteLimits {
    // The largest file the program may write, in bytes (RLIMIT_FSIZE); none for no limit. SIGXFSZ is
    // ignored, so a write that would cross the limit fails with an error as on a full disk.
    std::optional<std::uint64_t> fileSize;
    // Runs the program as this user and group id (a test that runs as root drops its rights, which
    // would otherwise let it write any file whatever its permissions).
    std::optional<uid_t> user;
};

// runProcess with the program's writes limited; standard input reads nothing.
ProcessResult runLimited(const std::string& program, const std::vector<std::string>& args,
                         const WriteLimits& limits);

// A program started with its standard output on a pipe, for a test that reacts to what it prints while
// it runs (a line to act on, then a signal). Killed and reaped on destruction if still running.
class RunningProcess {
  public:
    RunningProcess(const std::string& program, const std::vector<std::string>& args);
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;
    ~RunningProcess();

    // The next line of standard output without its line feed; blocks until it is complete. None at the
    // end of the output.
    std::optional<std::string> readLine();
    void signal(int number);
    // What the program has printed on standard error so far.
    std::string errorsSoFar() const;
    // Waits for the end; `out` holds what was printed after the lines already read.
    ProcessResult wait();

  private:
    // Adds the next chunk of standard output to `pending_`; false at the end of the output.
    bool readMore();

    int pid_ = -1;
    int out_ = -1;
    std::string pending_;
    std::filesystem::path errPath_;
    std::unique_ptr<TempDir> scratch_;
};

}  // namespace mirelda::testing
