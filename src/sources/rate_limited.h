#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/time.h"

namespace mirelda::sources {

// A service that refuses requests for a while because too many were made: "{service} rate limit
// reached", followed by " (resets at HH:MM:SS)" in the computer's zone when the service said when.
// It is no net::HttpError on purpose: a collector that reads a refused answer as "not there" must not
// take the limit for one, and fails the window instead.
class RateLimited : public std::runtime_error {
  public:
    RateLimited(std::string_view service, std::optional<base::Instant> resetsAt);

    // When the service accepts requests again, if it said so.
    const std::optional<base::Instant>& resetsAt() const { return resetsAt_; }

  private:
    std::optional<base::Instant> resetsAt_;
};

}  // namespace mirelda::sources
