/*
 * Runs programs for tests and gathers what they printed and how they ended. Plain runs and the
 * long-lived process object share one spawn helper and one reaping helper, while the limited run
 * forks by hand to prepare the child and the terminal run talks to its child over a
 * pseudo-terminal. Output mostly lands in files of a temporary folder that are read once the child
 * is reaped; the process object instead reads standard output from a pipe while the program runs.
 */
#include "support/run_mirelda.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "support/temp_dir.h"

// Children get the environment as it stands when they start, so variables a test has set
// beforehand reach them.
extern char** environ;

namespace mirelda::testing {
namespace {

// A file that cannot be opened reads as an empty string, not as an error.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Where a spawned program's standard streams go: standard input reads `inPath`, standard output goes
// to the file `outPath` or, when `outFd` is set, to that descriptor; standard error to `errPath`.
struct Streams {
    std::string inPath = "/dev/null";
    std::string outPath;
    int outFd = -1;
    std::string errPath;
};

// The argument vector exec wants, pointing into `words` (which must outlive it).
std::vector<char*> argvOf(std::vector<std::string>& words) {
    // The pointers lead into the strings themselves, so `words` must not grow or change after this
    // call either.
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    return argv;
}

// Starts the program with the arguments as given (no shell); returns its process id.
pid_t spawn(const std::string& program, const std::vector<std::string>& args, const Streams& streams,
            const std::filesystem::path& workDir = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, streams.inPath.c_str(), O_RDONLY, 0);
    if (streams.outFd >= 0) {
        // The duplicate on standard output does not inherit close-on-exec, so it survives exec
        // even though the pipe descriptor it came from is closed there.
        posix_spawn_file_actions_adddup2(&actions, streams.outFd, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, streams.outPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, streams.errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!workDir.empty()) {
        // File actions run in the order they were added, so relative stream paths are resolved in
        // the caller's folder, but a relative program path in `workDir`.
        posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    }

    std::vector<std::string> argvStorage{program};
    argvStorage.insert(argvStorage.end(), args.begin(), args.end());
    std::vector<char*> argv = argvOf(argvStorage);

    pid_t pid = 0;
    // posix_spawn returns an error number instead of setting errno. The actions are destroyed
    // before the check so that the throw does not leak them.
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::runtime_error("Cannot start " + program);
    }
    return pid;
}

// Reaps the program; the result's exit code and signal are filled in, its output is left to the caller.
ProcessResult reap(pid_t pid) {
    int status = 0;
    // A signal arriving in the test process can interrupt the wait; giving up then would leave the
    // child unreaped.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ProcessResult result;
    // Exactly one of the two is meaningful: exit(3) gives exitCode 3 and signal 0, death by
    // SIGTERM gives exitCode -1 and signal 15.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

}  // namespace

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::filesystem::path& workDir, const std::function<void(int pid)>& started,
                         const std::string& input) {
    // Output goes through files: a pipe would need a reader thread to avoid filling up.
    TempDir scratch;
    Streams streams{.inPath = (scratch / "in").string(),
                    .outPath = (scratch / "out").string(),
                    .outFd = -1,
                    .errPath = (scratch / "err").string()};
    // The temporary stream is closed at the end of this statement, so the input is on file before
    // the child opens it. Empty input still creates the file, which then reads as end of file at
    // once.
    std::ofstream(streams.inPath, std::ios::binary) << input;

    pid_t pid = spawn(program, args, streams, workDir);
    // The callback runs before the child is reaped, so the process id still belongs to it even if
    // the program has already ended.
    if (started) {
        started(pid);
    }
    ProcessResult result = reap(pid);
    result.out = readFile(streams.outPath);
    result.err = readFile(streams.errPath);
    return result;
}

ProcessResult runLimited(const std::string& program, const std::vector<std::string>& args,
                         const WriteLimits& limits) {
    TempDir scratch;
    const auto outPath = (scratch / "out").string();
    const auto errPath = (scratch / "err").string();
    // Built before the fork, because allocating memory in the child is not async-signal-safe.
    std::vector<std::string> argvStorage{program};
    argvStorage.insert(argvStorage.end(), args.begin(), args.end());
    std::vector<char*> argv = argvOf(argvStorage);

    // posix_spawn sets neither resource limits nor the user: fork, and only async-signal-safe calls
    // in the child until exec.
    pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("Cannot start " + program);
    }
    if (pid == 0) {
        // The streams are opened before the user changes below, so they keep working even where
        // the new user could not open these paths. A failed setup step exits with 126, which the
        // caller sees as the exit code, not as an exception.
        int in = open("/dev/null", O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (in < 0 || out < 0 || err < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
            dup2(err, STDERR_FILENO) < 0) {
            _exit(126);
        }
        if (limits.fileSize) {
            // An ignored signal stays ignored across exec, and the limit is inherited too. The
            // limit also covers the files that receive standard output and standard error.
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{.rlim_cur = *limits.fileSize, .rlim_max = *limits.fileSize};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                _exit(126);
            }
        }
        if (limits.user) {
            // Groups go first, since setuid gives up the rights that changing them needs. Clearing
            // the supplementary groups itself needs those rights, so without them the child ends
            // with 126.
            if (setgroups(0, nullptr) != 0 || setgid(*limits.user) != 0 || setuid(*limits.user) != 0) {
                _exit(126);
            }
        }
        execve(program.c_str(), argv.data(), environ);
        // Reached only when exec failed. _exit skips the exit handlers and stream flushing copied
        // from the test process.
        _exit(127);
    }
    ProcessResult result = reap(pid);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

RunningProcess::RunningProcess(const std::string& program, const std::vector<std::string>& args)
    : scratch_(std::make_unique<TempDir>()) {
    errPath_ = *scratch_ / "err";
    int pipeFds[2];
    // Close-on-exec keeps both ends out of other programs started meanwhile; a stray copy of the
    // write end would hold back the end of the output.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error("Cannot create a pipe");
    }
    // The destructor does not run for an object whose constructor throws, so the pipe is closed by
    // hand here.
    try {
        pid_ =
            spawn(program, args,
                  {.inPath = "/dev/null", .outPath = {}, .outFd = pipeFds[1], .errPath = errPath_.string()});
    } catch (...) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        throw;
    }
    // While this process held a write end, reading would never report the end of the output, even
    // after the program exits.
    close(pipeFds[1]);
    out_ = pipeFds[0];
}

// After wait() the process id is -1, so a reaped child is not signalled again. SIGKILL cannot be
// caught, which keeps the waitpid after it from hanging on a program that ignores other signals.
RunningProcess::~RunningProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) {
        close(out_);
    }
}

// Blocks until at least one byte arrives. A read error other than an interruption counts as the
// end of the output.
bool RunningProcess::readMore() {
    char buffer[4096];
    for (;;) {
        auto got = read(out_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        pending_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
}

std::optional<std::string> RunningProcess::readLine() {
    for (;;) {
        // Buffered text is searched before reading more, as one chunk may hold several lines. For
        // the output "a\nb" the calls return "a" and then none; "b" stays in `pending_` and comes
        // out through wait().
        if (auto end = pending_.find('\n'); end != std::string::npos) {
            auto line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        if (!readMore()) {
            return std::nullopt;
        }
    }
}

void RunningProcess::signal(int number) {
    kill(pid_, number);
}

std::string RunningProcess::errorsSoFar() const {
    return readFile(errPath_);
}

ProcessResult RunningProcess::wait() {
    // The pipe is drained before reaping: a program blocked on a full pipe would never exit, and
    // the wait for it would never end.
    while (readMore()) {
    }
    ProcessResult result = reap(pid_);
    // Tells the destructor that there is nothing left to kill or reap.
    pid_ = -1;
    result.out = std::exchange(pending_, {});
    result.err = readFile(errPath_);
    return result;
}

ProcessResult runOnTerminal(const std::string& program, const std::vector<std::string>& args,
                            const std::string& question, std::vector<std::string> answers) {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    auto argv = argvOf(words);
    int terminal = -1;
    // The child gets the new terminal as its three standard streams, and this process keeps the
    // other side in `terminal`.
    pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0) {
        throw std::runtime_error("forkpty failed");
    }
    if (pid == 0) {
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    ProcessResult result;
    std::size_t answered = 0;
    bool ended = false;
    // The deadline covers the whole run, not each answer. The 200 ms poll below lets the loop
    // check it even while the program prints nothing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{.fd = terminal, .events = POLLIN, .revents = 0};
        if (poll(&ready, 1, 200) <= 0) {
            continue;
        }
        char buffer[4096];
        auto got = read(terminal, buffer, sizeof buffer);
        // Reading fails once the program has ended and the terminal has nobody left.
        if (got <= 0) {
            ended = true;
            break;
        }
        result.out.append(buffer, static_cast<std::size_t>(got));
        // The whole output is compared, not just the last chunk, so a question arriving as "Na"
        // and "me? " is still recognised. Each answer is typed once; when they run out, the loop
        // only collects output.
        if (!question.empty() && answered < answers.size() && result.out.ends_with(question)) {
            std::string typed = answers[answered++] + "\n";
            if (write(terminal, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) {
                break;
            }
        }
    }
    close(terminal);
    // Covers both the deadline and a failed write: without the kill, waitpid could block on a
    // program that is still running.
    if (!ended) {
        kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The field that does not apply keeps its default: exitCode -1 after a signal, signal 0 after
    // an exit.
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace mirelda::testing
