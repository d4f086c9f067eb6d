/*
 * Builds the message of the rate-limit exception, with the reset time when one is known, before
 * the base class is constructed from it.
 */
#include "sources/rate_limited.h"

#include "base/clock.h"

namespace mirelda::sources {
namespace {

std::string limitMessage(std::string_view service, const std::optional<base::Instant>& resetsAt) {
    std::string message = std::string(service) + " rate limit reached";
    if (!resetsAt) {
        return message;
    }
    try {
        auto system = base::Clock::systemZoneName();
        // An unusable name of the system zone falls back to UTC, so the reset time is still shown.
        auto zone = base::zoneNamed(base::isValidTimeZone(system) ? system : "UTC");
        return message + " (resets at " + base::formatLocal(*resetsAt, zone, "%H:%M:%S") + ")";
    } catch (const std::exception&) {
        // A reset time that cannot be shown still leaves the main message.
        return message;
    }
}

}  // namespace

RateLimited::RateLimited(std::string_view service, std::optional<base::Instant> resetsAt)
    : std::runtime_error(limitMessage(service, resetsAt)), resetsAt_(resetsAt) {}

}  // namespace mirelda::sources
