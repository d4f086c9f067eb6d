/*
 * Stores the minutes a user entered for a line of a day, at most one row per day and ticket, and
 * lists them over a range of days. Days are compared as text, which follows the calendar only
 * while they are written as "yyyy-MM-dd".
 */
#include "store/time_corrections.h"

#include "base/time.h"

namespace mirelda::store {

void setTimeCorrection(const Database& db, std::string_view day, std::string_view ticket,
                       std::optional<std::int64_t> minutes) {
    // No value removes the correction, whereas 0 is stored as a correction of zero minutes.
    if (!minutes) {
        db.execute("DELETE FROM time_corrections WHERE day = ? AND ticket = ?",
                   {std::string(day), std::string(ticket)});
        return;
    }
    auto now = base::toDbTime(base::Clock::now());
    // Entering 30 and then 45 leaves one row with 45. The update keeps `created_at` and the rowid,
    // so an edited line holds its place in the listing.
    db.execute(
        "INSERT INTO time_corrections (day, ticket, minutes, created_at, updated_at) VALUES (?, ?, ?, ?, ?) "
        "ON CONFLICT (day, ticket) DO UPDATE SET minutes = excluded.minutes, updated_at = "
        "excluded.updated_at",
        {std::string(day), std::string(ticket), *minutes, now, now});
}

std::vector<TimeCorrection> listTimeCorrections(const Database& db, std::string_view firstDay,
                                                std::string_view lastDay) {
    std::vector<TimeCorrection> corrections;
    for (const auto& row : db.select("SELECT day, ticket, minutes FROM time_corrections WHERE day >= ? AND "
                                     "day <= ? ORDER BY day, rowid",
                                     {std::string(firstDay), std::string(lastDay)})) {
        corrections.push_back({.day = textOf(row["day"]).value_or(""),
                               .ticket = textOf(row["ticket"]).value_or(""),
                               .minutes = integerOf(row["minutes"]).value_or(0)});
    }
    return corrections;
}

}  // namespace mirelda::store
