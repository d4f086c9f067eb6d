/*
 * Lets one named job run at a time and tells the listeners about each start and end. The run
 * template of the class calls begin, then the job, and its guard object calls end whether the job
 * returns or throws. changeMutex_ covers a whole change with its announcement, while stateMutex_
 * is held just long enough to touch the name or the listener list.
 */
#include "app/job_lock.h"

#include <iostream>
#include <stdexcept>

#include "base/errors.h"

namespace mirelda::app {

using base::errorMessage;

std::string jobRefusal(const std::string& runningJob) {
    return "Wait for the " + runningJob + " in progress to finish, then try again.";
}

std::optional<std::string> JobLock::busy() const {
    std::lock_guard lock(stateMutex_);
    return current_;
}

std::function<void()> JobLock::onChange(Listener listener) {
    std::lock_guard lock(stateMutex_);
    int id = nextListenerId_++;
    listeners_.emplace_back(id, std::move(listener));
    return [this, id] {
        std::lock_guard removeLock(stateMutex_);
        std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
    };
}

void JobLock::begin(const std::string& name) {
    std::lock_guard change(changeMutex_);
    {
        std::lock_guard lock(stateMutex_);
        if (current_) {
            throw JobBusy(jobRefusal(*current_));
        }
        current_ = name;
    }
    // stateMutex_ is free again here, so a listener may call busy or onChange. It must not start a
    // job on this thread, which still holds changeMutex_.
    notify(name);
}

void JobLock::end() {
    std::lock_guard change(changeMutex_);
    {
        std::lock_guard lock(stateMutex_);
        current_.reset();
    }
    notify(std::nullopt);
}

void JobLock::notify(const std::optional<std::string>& job) {
    std::vector<std::pair<int, Listener>> listeners;
    {
        std::lock_guard lock(stateMutex_);
        // The calls go to a copy, so a listener removed meanwhile can still hear this change.
        listeners = listeners_;
    }
    for (const auto& entry : listeners) {
        try {
            entry.second(job);
        } catch (...) {
            // A listener only mirrors the state on screen; its failure must not undo the change or
            // keep the others from hearing it.
            std::cerr << "Mirelda: a job listener failed: " << errorMessage(std::current_exception()) << "\n";
        }
    }
}

}  // namespace mirelda::app
