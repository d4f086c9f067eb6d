/*
 * Keeps one row per source in `sync_states`: how far its collection got, when it last ran and the
 * error it ended with. `writeProgress` creates or replaces that row, and the other functions read
 * it back. An unreadable run time costs `readSyncStates` only that row, whereas `syncedUntil` and
 * `latestRecordedRun` let `base::UnreadableDate` reach their caller.
 */
#include "store/sync_states.h"

#include "base/time.h"

namespace mirelda::store {

std::vector<SyncState> readSyncStates(const Database& db) {
    std::vector<SyncState> states;
    // synced_until is the automatic collection's business; the footer only shows when it last ran.
    for (const auto& row :
         db.select("SELECT source, synced_until, last_run_at, last_error FROM sync_states ORDER BY source")) {
        auto error = textOf(row["last_error"]);
        if (error && error->empty()) {
            error.reset();
        }
        // A row an older import left with a time in no known form is no reason to fail the page.
        base::Instant lastRunAt;
        try {
            lastRunAt = base::fromDbTime(textOf(row["last_run_at"]).value_or(""));
        } catch (const base::UnreadableDate&) {
            continue;
        }
        states.push_back(SyncState{.source = textOf(row["source"]).value_or(""),
                                   .lastRunAt = lastRunAt,
                                   .lastError = std::move(error)});
    }
    return states;
}

// None stands both for a source without a row and for a row whose `synced_until` is null.
std::optional<base::Instant> syncedUntil(const Database& db, std::string_view source) {
    auto rows = db.select("SELECT synced_until FROM sync_states WHERE source = ?", {std::string(source)});
    if (!rows.empty()) {
        if (auto text = textOf(rows.front()["synced_until"])) {
            return base::fromDbTime(*text);
        }
    }
    return std::nullopt;
}

std::optional<base::Instant> latestRecordedRun(const Database& db) {
    auto rows = db.select("SELECT MAX(last_run_at) AS last FROM sync_states");
    if (rows.empty()) {
        return std::nullopt;
    }
    // MAX over an empty table still gives one row, holding null, so this text check is what turns
    // "no source has run" into none.
    auto text = textOf(rows.front()["last"]);
    return text && !text->empty() ? std::optional(base::fromDbTime(*text)) : std::nullopt;
}

void writeProgress(const Database& db, std::string_view source, base::Instant syncedUntil,
                   const std::optional<std::string>& error, bool keep) {
    auto rows = db.select("SELECT synced_until FROM sync_states WHERE source = ?", {std::string(source)});
    Value until{base::toDbTime(syncedUntil)};
    // The stored value is written back as it is, null included: with 10:00 stored, a call passing
    // 12:00 and `keep` leaves 10:00. A source without a row gets the passed time even with `keep`.
    // The run time and error are replaced either way, so a run without an error clears the earlier
    // one.
    if (keep && !rows.empty()) {
        until = rows.front()["synced_until"];
    }
    db.execute(
        "INSERT INTO sync_states (source, synced_until, last_run_at, last_error) VALUES (?, ?, ?, ?) "
        "ON CONFLICT (source) DO UPDATE SET synced_until = excluded.synced_until, "
        "last_run_at = excluded.last_run_at, last_error = excluded.last_error",
        {std::string(source), until, base::toDbTime(base::Clock::now()), textOrNull(error)});
}

}  // namespace mirelda::store
