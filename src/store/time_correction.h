#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A time the user entered for one line of a day's time, in place of the estimate. Kept apart from the
// events, so that no collection ever changes it.
namespace mirelda::store {

// The longest a corrected line may count, and the longest name of a line (in bytes).
inline constexpr std::int64_t maxCorrectionMinutes = 1440;  // a whole day
inline constexpr std::size_t maxCorrectionTicketLength = 120;

struct TimeCorrection {
    std::string day;     // "yyyy-MM-dd" in the configured zone
    std::string ticket;  // a ticket key, "Réunions", a project, or any line the user added
    std::int64_t minutes = 0;

    bool operator==(const TimeCorrection&) const = default;
};

}  // namespace mirelda::store
