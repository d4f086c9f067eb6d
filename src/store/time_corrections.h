#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.h"
#include "store/time_correction.h"

// The rows of `time_corrections`: one per day and line the user gave a time to.
namespace mirelda::store {

// Stores the time of one line of a day, replacing any earlier one; none takes the correction away, so
// the line shows the estimate again. One statement: the window and a command may run it at once.
void setTimeCorrection(const Database& db, std::string_view day, std::string_view ticket,
                       std::optional<std::int64_t> minutes);

// The corrections of the days from `firstDay` to `lastDay` ("yyyy-MM-dd", both included), by day,
// then in the order they were first entered.
std::vector<TimeCorrection> listTimeCorrections(const Database& db, std::string_view firstDay,
                                                std::string_view lastDay);

}  // namespace mirelda::store
