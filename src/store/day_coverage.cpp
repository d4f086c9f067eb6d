/*
 * Keeps, for each source and day, how far collection got, and reads it back. A row of day_coverage
 * holds two things: the record that stands for the day (state, gap, detail and its times) and the
 * latest attempt (attempted_at, attempt_error), which can differ after a failure.
 * recordDayCoverage writes both. markCoverageGap may then lower the record and finds it by its
 * collection time, so it has to run after the recording and with the same instant. readDayCoverage
 * returns the standing records, latestAttempts the attempts.
 */
#include "store/day_coverage.h"

#include "base/time.h"

namespace mirelda::store {

namespace {

// These texts are also spelled out in the SQL conditions below and in stateOf, so a change here
// has to be made there too.
std::string_view stateText(CoverageState state) {
    switch (state) {
        case CoverageState::partial:
            return "partial";
        case CoverageState::failed:
            return "failed";
        case CoverageState::complete:
        default:
            return "complete";
    }
}

// NULL or an unknown text equals neither literal and reads as complete.
CoverageState stateOf(const std::optional<std::string>& text) {
    if (text == "partial") {
        return CoverageState::partial;
    }
    if (text == "failed") {
        return CoverageState::failed;
    }
    return CoverageState::complete;
}

// No gap is stored as NULL, which gapOf turns back into none.
Value gapValue(CoverageGap gap) {
    switch (gap) {
        case CoverageGap::commitsOnly:
            return Value{std::string("commits_only")};
        case CoverageGap::stepFailed:
            return Value{std::string("step_failed")};
        case CoverageGap::none:
        default:
            return Value{};
    }
}

CoverageGap gapOf(const std::optional<std::string>& text) {
    if (text == "commits_only") {
        return CoverageGap::commitsOnly;
    }
    if (text == "step_failed") {
        return CoverageGap::stepFailed;
    }
    return CoverageGap::none;
}

constexpr std::string_view columns = "source, day, state, gap, detail, collected_at, covered_until, day_end";

// Columns are found by name, so latestAttempts can feed other columns through here by aliasing
// them.
DayCoverage recordOf(const Row& row) {
    return DayCoverage{.day = textOf(row["day"]).value_or(""),
                       .source = textOf(row["source"]).value_or(""),
                       .state = stateOf(textOf(row["state"])),
                       .gap = gapOf(textOf(row["gap"])),
                       .detail = textOf(row["detail"]),
                       .collectedAt = base::fromDbTime(textOf(row["collected_at"]).value_or("")),
                       .coveredUntil = base::fromDbTime(textOf(row["covered_until"]).value_or("")),
                       .dayEnd = base::fromDbTime(textOf(row["day_end"]).value_or(""))};
}

// A row whose times an older version or a hand edit left unreadable is no reason to fail a page.
std::vector<DayCoverage> recordsOf(const std::vector<Row>& rows) {
    std::vector<DayCoverage> records;
    records.reserve(rows.size());
    for (const auto& row : rows) {
        try {
            // The record is built before the vector grows, so a row that throws is dropped whole
            // and the others stay. Other exceptions reach the caller.
            records.push_back(recordOf(row));
        } catch (const base::UnreadableDate&) {
        }
    }
    return records;
}

}  // namespace

void recordDayCoverage(const Database& db, const std::vector<DayCoverage>& days) {
    if (days.empty()) {
        return;
    }
    db.inTransaction([&](const Transaction& tx) {
        for (const auto& day : days) {
            const bool failed = day.state == CoverageState::failed;
            // The attempt is always the latest; the day's own state only when it does not hide a
            // collection that read the whole day.
            tx.execute(
                "INSERT INTO day_coverage (source, day, state, gap, detail, collected_at, covered_until, "
                "day_end, attempted_at, attempt_error) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                "ON CONFLICT (source, day) DO UPDATE SET state = excluded.state, gap = excluded.gap, "
                "detail = excluded.detail, collected_at = excluded.collected_at, "
                "covered_until = excluded.covered_until, day_end = excluded.day_end "
                "WHERE excluded.state <> 'failed' OR day_coverage.state = 'failed' "
                "OR day_coverage.covered_until < day_coverage.day_end",
                {day.source, day.day, std::string(stateText(day.state)), gapValue(day.gap),
                 textOrNull(day.detail), base::toDbTime(day.collectedAt), base::toDbTime(day.coveredUntil),
                 base::toDbTime(day.dayEnd), base::toDbTime(day.collectedAt),
                 failed ? textOrNull(day.detail) : Value{}});
            // Needed because the upsert changes nothing when its WHERE is false, and its SET list
            // leaves the attempt columns out. For a complete day with covered_until equal to
            // day_end, a failure keeps the row's state and only this statement notes it; had
            // covered_until been 15:00 of that day, the failure would have replaced the state as
            // well.
            tx.execute(
                "UPDATE day_coverage SET attempted_at = ?, attempt_error = ? WHERE source = ? AND day = ?",
                {base::toDbTime(day.collectedAt), failed ? textOrNull(day.detail) : Value{}, day.source,
                 day.day});
        }
    });
}

void markCoverageGap(const Database& db, std::string_view source, const std::vector<std::string>& days,
                     base::Instant collectedAt, CoverageGap gap, const std::string& detail) {
    if (days.empty()) {
        return;
    }
    db.inTransaction([&](const Transaction& tx) {
        for (const auto& day : days) {
            // The match on collected_at leaves a record written by another run alone, and the
            // match on state keeps the detail of a day already partial or failed. A day without a
            // row stays without one. The attempt columns are untouched, so latestAttempts does not
            // report the gap.
            tx.execute(
                "UPDATE day_coverage SET state = 'partial', gap = ?, detail = ? "
                "WHERE source = ? AND day = ? AND collected_at = ? AND state = 'complete'",
                {gapValue(gap), detail, std::string(source), day, base::toDbTime(collectedAt)});
        }
    });
}

std::vector<DayCoverage> readDayCoverage(const Database& db, std::string_view firstDay,
                                         std::string_view lastDay) {
    // Days compare as text, which follows the calendar only because they are zero-padded:
    // "2024-02-09" sorts before "2024-02-10".
    return recordsOf(db.select("SELECT " + std::string(columns) +
                                   " FROM day_coverage WHERE day >= ? AND day <= ? ORDER BY day, source",
                               {std::string(firstDay), std::string(lastDay)}));
}

// The join keeps each source's rows that share its newest attempted_at. Within a source,
// "attempt_error IS NULL" is 0 for a failure and so sorts it first, then the newest day leads. If
// days 1 to 3 were tried together and day 2 failed, the order is 2, 3, 1 and day 2 is returned.
std::vector<DayCoverage> latestAttempts(const Database& db) {
    // A range writes several days at once: a failed one among them stands for the source.
    auto rows = db.select(
        "SELECT c.source AS source, c.day AS day, c.state AS state, c.gap AS gap, "
        "c.attempt_error AS detail, c.attempted_at AS collected_at, c.covered_until AS covered_until, "
        "c.day_end AS day_end FROM day_coverage c "
        "JOIN (SELECT source, MAX(attempted_at) AS last FROM day_coverage GROUP BY source) l "
        "ON c.source = l.source AND c.attempted_at = l.last "
        "ORDER BY c.source, c.attempt_error IS NULL, c.day DESC");
    std::vector<DayCoverage> attempts;
    for (auto& record : recordsOf(rows)) {
        // Comparing with the last entry is enough because the query groups rows by source.
        if (!attempts.empty() && attempts.back().source == record.source) {
            continue;
        }
        // The row's own state may come from an earlier collection that a failure did not replace,
        // so the result is derived from the attempt's error, read here as detail.
        record.state = record.detail ? CoverageState::failed : CoverageState::complete;
        record.gap = CoverageGap::none;
        attempts.push_back(std::move(record));
    }
    return attempts;
}

}  // namespace mirelda::store
