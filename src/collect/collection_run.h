#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "collect/run_log.h"
#include "sources/source.h"
#include "store/database.h"
#include "store/settings.h"
#include "store/sync_states.h"

namespace mirelda::collect {

using base::Instant;
using sources::Source;

using store::sourceNames;

// The collectors for the current settings, one per account of each source, in `sourceNames` order,
// each named as its account is ("github", "github@oss"; each source's catalogue entry builds its own,
// collect/source_catalogue.h, and collect/source_accounts.h marks a further account's events).
// A fresh set is built for every run, so caches never outlive it.
std::vector<std::unique_ptr<Source>> buildSources(const store::Settings& settings, const store::Database& db);

// The days asked for: one `date`, or a range `from` [`to`]; none of them means an incremental run.
struct CollectionArgs {
    std::optional<std::string> date{};
    std::optional<std::string> from{};
    std::optional<std::string> to{};
};

struct Window {
    Instant start;
    Instant end;
};

// A chosen window is collected in pieces of at most this length, oldest first.
inline constexpr std::chrono::hours chosenWindowPiece{7 * 24};

// The pieces of `window`, each at most `length` long, oldest first.
std::vector<Window> piecesOf(const Window& window, std::chrono::hours length);

// The explicit window of a run, checked in order; none for an incremental run.
// Fails with a UsageError carrying the message the user sees.
std::optional<Window> explicitWindow(const CollectionArgs& args, base::Zone zone, Instant now);

// Why a source cannot be collected although its secrets are saved: one of them is sealed and cannot
// be unsealed now (a locked keyring, another user's key). None when its secrets can be read.
// `keyringMessage`: the protector's unavailableKeyMessage, asked once per run.
std::optional<std::string> sealedSecretProblem(const store::Database& db, std::string_view source,
                                               const std::optional<std::string>& keyringMessage);

enum class RunOutcome { succeeded, failed, refused };

// Collects every configured source, then refreshes ticket titles and open work. Returns whether
// nothing failed. A chosen window tells `log` its progress after each piece of each source.
// Does not take the JobLock: callers run it inside it.
bool runCollection(const store::Database& db, const store::Settings& settings, const CollectionArgs& args,
                   RunLog& log, std::stop_token stop = {});
// The same run, telling refused arguments apart from failures (the command line exits 2 for them).
RunOutcome runCollectionOutcome(const store::Database& db, const store::Settings& settings,
                                const CollectionArgs& args, RunLog& log, std::stop_token stop = {});

// Whether a step after the sources (ticket titles, open work) went through; its failures are in the log.
enum class StepOutcome { succeeded, failed };

// Told which source a failed step belongs to, with the step's message (what the run's coverage
// records as the gap).
using StepFailure = std::function<void(std::string_view source, const std::string& message)>;

// Step 4 and 5 of a run.
StepOutcome refreshTicketTitles(const store::Database& db, const store::Settings& settings, RunLog& log,
                                LogLevel failureLevel, std::stop_token stop = {},
                                const StepFailure& onFailure = {});
StepOutcome refreshOpenWork(const store::Database& db, const store::Settings& settings, RunLog& log,
                            std::stop_token stop = {}, const StepFailure& onFailure = {});

// Records the progress of one source in sync_states (kept here for the run's callers).
using store::writeProgress;

}  // namespace mirelda::collect
