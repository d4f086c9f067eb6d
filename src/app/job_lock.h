#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace mirelda::app {

// Raised when a job is asked to start while another one runs; the message names the running job.
class JobBusy : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The single-job guard: long jobs (the collection, the automatic collection, the backfill) never
// overlap. Any thread may use it.
//
// Given a lock file, it also keeps out the jobs of every other JobLock on that file, in this process or
// another: the window and the command line (started by hand or by cron) share one database, and a
// collection must not run beside a backfill in the other. The file holds an advisory lock for as long
// as a job runs, so the system releases it when the program holding it dies, whatever it left in the
// file; and it holds the running job's name, so that a refusal elsewhere names it.
class JobLock {
  public:
    using Listener = std::function<void(const std::optional<std::string>& job)>;

    // Keeps apart the jobs of this lock only.
    JobLock() = default;
    // Keeps apart the jobs of every lock on `lockFile` (jobLockBeside the database). The file is made,
    // readable by its owner only, when a job first starts.
    explicit JobLock(std::filesystem::path lockFile);
    JobLock(const JobLock&) = delete;
    JobLock& operator=(const JobLock&) = delete;
    ~JobLock();

    // Runs `job` alone and passes its result or failure through. While another job runs, fails at
    // once with "Wait for the {job} in progress to finish, then try again." without running `job`.
    // When the lock file cannot be opened, fails with a message naming it, also without running `job`.
    template <typename Job>
    auto run(const std::string& name, Job&& job) -> decltype(job()) {
        begin(name);
        struct End {
            JobLock& lock;
            ~End() { lock.end(); }
        } end{*this};
        return std::forward<Job>(job)();
    }

    // The name of the job that runs, here or under another lock on the same file, or none.
    std::optional<std::string> busy() const;
    // The name of the job this lock runs, or none: what would stop with this program.
    std::optional<std::string> busyHere() const;

    // Adds a listener called with the new job name (or none) at every change of this lock's own job,
    // after the listeners added before it. Returns the operation that removes it.
    std::function<void()> onChange(Listener listener);

  private:
    void begin(const std::string& name);
    void end();
    void notify(const std::optional<std::string>& job);

    std::optional<std::filesystem::path> lockFile_;
    // Held while a change is made and announced, so listeners hear the changes in the order they
    // happened even when jobs start and end on different threads.
    std::mutex changeMutex_;
    mutable std::mutex stateMutex_;
    std::optional<std::string> current_;
    // The open lock file while this lock's job runs; closing it releases the lock.
    int heldFile_ = -1;
    std::vector<std::pair<int, Listener>> listeners_;
    int nextListenerId_ = 0;
};

// The refusal of a second job, with its exact text.
std::string jobRefusal(const std::string& runningJob);

// What the window asks before it closes while `runningJob` runs here: "A collection is running. Close
// Mirelda anyway? It stops after the current step; nothing collected so far is lost."
std::string jobCloseQuestion(const std::string& runningJob);

// The lock file of the jobs on `database`: beside it, its name followed by "-job".
std::filesystem::path jobLockBeside(const std::filesystem::path& database);

}  // namespace mirelda::app
