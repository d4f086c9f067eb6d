#pragma once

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
class JobLock {
  public:
    using Listener = std::function<void(const std::optional<std::string>& job)>;

    // Runs `job` alone and passes its result or failure through. While another job runs, fails at
    // once with "Wait for the {job} in progress to finish, then try again." without running `job`.
    template <typename Job>
    auto run(const std::string& name, Job&& job) -> decltype(job()) {
        begin(name);
        struct End {
            JobLock& lock;
            ~End() { lock.end(); }
        } end{*this};
        return std::forward<Job>(job)();
    }

    // The name of the job that runs, or none.
    std::optional<std::string> busy() const;

    // Adds a listener called with the new job name (or none) at every change, after the listeners
    // added before it. Returns the operation that removes it.
    std::function<void()> onChange(Listener listener);

  private:
    void begin(const std::string& name);
    void end();
    void notify(const std::optional<std::string>& job);

    // Held while a change is made and announced, so listeners hear the changes in the order they
    // happened even when jobs start and end on different threads.
    std::mutex changeMutex_;
    mutable std::mutex stateMutex_;
    std::optional<std::string> current_;
    std::vector<std::pair<int, Listener>> listeners_;
    int nextListenerId_ = 0;
};

// The refusal of a second job, with its exact text.
std::string jobRefusal(const std::string& runningJob);

}  // namespace mirelda::app
