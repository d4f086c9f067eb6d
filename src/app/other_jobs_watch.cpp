#include "app/other_jobs_watch.h"

#include <exception>
#include <iostream>

#include "base/errors.h"
#include "base/waiting.h"

namespace mirelda::app {

OtherJobsWatch::OtherJobsWatch(const JobLock& jobs, Changed changed, std::chrono::milliseconds interval)
    : thread_([&jobs, changed = std::move(changed), interval](std::stop_token stop) {
          std::optional<std::string> seen;
          while (base::pause(interval, stop)) {
              std::optional<std::string> other;
              try {
                  // A job of this program keeps every other one out: there is nothing else to see.
                  other = jobs.busyHere() ? seen : jobs.busy();
              } catch (const std::exception& e) {
                  // The lock file went unreadable; the jobs themselves say so when they start.
                  std::cerr << "Mirelda: the jobs of other programs cannot be followed: "
                            << base::errorMessage(e) << "\n";
                  return;
              }
              if (other != seen) {
                  seen = other;
                  changed(other);
              }
          }
      }) {}

}  // namespace mirelda::app
