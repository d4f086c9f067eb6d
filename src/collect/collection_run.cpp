/*
 * Runs a collection: settles which time each source is read for, stores its events piece by piece,
 * then refreshes ticket titles and open work. A run over chosen days uses one window for all
 * sources, while an incremental run gives each source its own, from its checkpoint in sync_states
 * to the present. Only incremental runs move those checkpoints. A source's failure is logged and
 * recorded as a gap in the coverage, and the run goes on with the next source, so one broken
 * service does not hold up the others.
 */
#include "collect/collection_run.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>

#include "base/errors.h"
#include "base/text.h"
#include "base/time.h"
#include "collect/collected_events.h"
#include "collect/coverage_recorder.h"
#include "collect/service_messages.h"
#include "collect/source_catalogue.h"
#include "store/event_store.h"
#include "store/secret_protection.h"
#include "store/sync_states.h"

namespace mirelda::collect {

using base::Instant;
using sources::Source;

using namespace std::chrono_literals;
using base::Zone;

namespace {

// Long enough that an incremental window is a single piece unless its checkpoint is years old.
constexpr auto incrementalPiece = std::chrono::hours(1000 * 24);
// Every incremental run reads again the last day before its predecessor's end.
constexpr auto incrementalOverlap = std::chrono::hours(24);

std::string formatLogTime(Instant at, Zone zone) {
    return base::formatLocal(at, zone, "%Y-%m-%d %H:%M");
}

// Where a source's first automatic collection starts: the start of yesterday.
Instant firstIncrementalStart(Zone zone, Instant now) {
    // Steps back by a calendar date, not by 24 hours, because a day on which the clocks change is
    // 23 or 25 hours long.
    auto today = base::localDate(now, zone);
    return base::startOfDay(date::year_month_day(date::sys_days(today) - date::days(1)), zone);
}

// A checkpoint that is no date (left by an older import, or written by hand): the source cannot be
// collected from it. It is replaced so that the next run starts like a first one, instead of failing
// on it for good.
class UnreadableCheckpoint : public std::runtime_error {
  public:
    UnreadableCheckpoint(std::string_view source, std::string_view text)
        : std::runtime_error("The saved progress of " + std::string(source) + " (\"" + std::string(text) +
                             "\") cannot be read as a date, so " + std::string(source) +
                             " was not collected; its next collection starts from the start of yesterday.") {}
};

// Throws UnreadableCheckpoint instead of falling back to a first start, so that the user learns
// the progress was lost and the caller can replace it.
Instant incrementalStart(const store::Database& db, std::string_view source, Zone zone, Instant now) {
    std::optional<Instant> until;
    try {
        until = store::syncedUntil(db, source);
    } catch (const base::UnreadableDate&) {
        // The failed read gave no value, so the raw text is fetched again to quote it in the
        // message.
        auto rows = db.select("SELECT synced_until FROM sync_states WHERE source = ?", {std::string(source)});
        throw UnreadableCheckpoint(
            source, rows.empty() ? "" : store::textOf(rows.front()["synced_until"]).value_or(""));
    }
    if (until) {
        // A checkpoint of 10 March 12:00 starts the run at 9 March 12:00. Reading that day twice
        // makes no duplicates, since `storeCollectedEvents` updates the events it already knows.
        return *until - incrementalOverlap;
    }
    return firstIncrementalStart(zone, now);
}

// Collects one source over its window; returns the number of distinct events stored. `pieceDone`
// receives the number of pieces done so far.
std::int64_t collectSource(const store::Database& db, Source& source, const Window& window,
                           std::chrono::hours pieceLength, std::stop_token stop,
                           const std::function<void(std::int64_t)>& pieceDone) {
    // Each piece is stored before the next is asked for, so when a later piece throws, the events
    // of the earlier ones stay in the database.
    std::int64_t total = 0;
    std::int64_t done = 0;
    for (const Window& piece : piecesOf(window, pieceLength)) {
        total += storeCollectedEvents(db, source, piece.start, piece.end, stop);
        pieceDone(++done);
    }
    return total;
}

}  // namespace

// Each piece starts where the one before ended, so together they cover the window without gap or
// overlap; the last is cut at the window's end. An empty or reversed window gives no pieces.
// `length` must be above zero, or the loop would not advance. Pieces are counted in hours, so a
// clock change can move their borders away from midnight.
std::vector<Window> piecesOf(const Window& window, std::chrono::hours length) {
    std::vector<Window> pieces;
    for (Instant start = window.start; start < window.end; start += length) {
        pieces.push_back({start, std::min<Instant>(start + length, window.end)});
    }
    return pieces;
}

std::optional<Window> explicitWindow(const CollectionArgs& args, Zone zone, Instant now) {
    if (args.date && (args.from || args.to)) {
        throw base::UsageError("A single date cannot be combined with a range.");
    }
    if (args.to && !args.from) {
        throw base::UsageError("An end date requires a start date.");
    }
    if (!args.date && !args.from) {
        return std::nullopt;
    }
    Instant start = base::parseDay(args.date ? *args.date : *args.from, zone);
    // A range without an end date runs through today.
    Instant lastDay = base::parseDay(args.date ? *args.date
                                     : args.to ? *args.to
                                               : std::string("today"),
                                     zone);
    // The last day belongs to the window, which therefore ends at the start of the day after it: a
    // single date of 5 March ends at 6 March 00:00.
    auto following = date::year_month_day(date::sys_days(base::localDate(lastDay, zone)) + date::days(1));
    Instant end = base::startOfDay(following, zone);
    // From 5 March to 3 March gives an end of 4 March 00:00, before the start. The same day twice
    // passes.
    if (end <= start) {
        throw base::UsageError("The end date is before the start date.");
    }
    if (start >= now) {
        throw base::UsageError("That day has not started yet: nothing to collect.");
    }
    // A window that reaches today or beyond ends now, so no time is reported as collected before
    // it has passed.
    return Window{start, std::min(end, now)};
}

std::optional<std::string> sealedSecretProblem(const store::Database& db, std::string_view source,
                                               const std::optional<std::string>& keyringMessage) {
    auto unreadable = store::unreadableSecretKeys(db);
    // Names the first sealed key found, even when the source has several.
    for (const auto& key : store::sourceSecretKeys(source)) {
        if (std::find(unreadable.begin(), unreadable.end(), key) == unreadable.end()) {
            continue;
        }
        std::string what = "the saved " + std::string(key) + " cannot be unsealed";
        return keyringMessage ? what + ". " + *keyringMessage
                              : what + " with this user's key: save it again in the settings";
    }
    return std::nullopt;
}

RunOutcome runCollectionOutcome(const store::Database& db, const store::Settings& savedSettings,
                                const CollectionArgs& args, RunLog& log, std::stop_token stop) {
    // Secrets that a locked keyring kept sealed at start-up are read again if it was unlocked since.
    const store::Settings settings = store::withUnsealedSecrets(db, savedSettings);
    const auto keyringMessage = store::unavailableSecretKeyMessage();
    const Zone zone = settings.zone;
    if (auto warning = store::unknownZoneWarning(settings)) {
        log.warn(*warning);
    }
    // Read once, so that the checks on the days, the window's end and the coverage all work with
    // the same present.
    Instant now = base::Clock::now();
    std::optional<Window> window;
    try {
        window = explicitWindow(args, zone, now);
    } catch (const base::UsageError& e) {
        log.error(e.what());
        // Refused arguments end the run before any source is built, and leave no trace in
        // checkpoints or coverage.
        return RunOutcome::refused;
    }

    bool failed = false;
    CoverageRecorder coverage(db, zone, now);
    auto sources = buildSources(settings, db);
    // A chosen window's progress counts its pieces over the configured sources.
    const std::int64_t piecesPerSource = window ? std::ssize(piecesOf(*window, chosenWindowPiece)) : 0;
    // With ten days (two pieces) and three configured sources the total is 6; after the second
    // source's first piece, `pieceDone` below reports 1 * 2 + 1 = 3.
    const std::int64_t steps =
        piecesPerSource * std::ranges::count_if(sources, [&](const std::unique_ptr<Source>& source) {
            return store::isSourceConfigured(source->source(), settings);
        });
    std::int64_t sourcesDone = 0;
    auto pieceDone = [&](std::int64_t pieces) {
        if (window) {
            log.progress({.done = sourcesDone * piecesPerSource + pieces, .total = steps});
        }
    };
    for (auto& source : sources) {
        const std::string name = source->source();
        // Sources not yet begun are left as they are, and the stop itself does not count as a
        // failure. The two steps after the loop are still called, with the same token.
        if (stop.stop_requested()) {
            break;
        }
        // A token the keyring keeps sealed reads as empty: that is no unconfigured source.
        if (auto problem = sealedSecretProblem(db, name, keyringMessage)) {
            failed = true;
            log.error("[" + name + "] " + *problem);
            // An incremental run has not worked out this source's window yet, so it has no span to
            // record as a gap.
            if (window) {
                if (auto unrecorded = coverage.failed(name, window->start, window->end, *problem)) {
                    log.error("[" + name + "] " + *unrecorded);
                }
            }
            continue;
        }
        const SourceEntry& entry = *sourceEntry(name);
        if (!store::isSourceConfigured(name, settings)) {
            // A source that was never set up is no failure: the run can still succeed.
            log.warn("[" + name + "] not configured, skipped");
            continue;
        }
        if (window && entry.oldWindowWarning) {
            if (auto warning = entry.oldWindowWarning(window->start, now)) {
                log.warn("[" + name + "] " + *warning);
            }
        }
        // An incremental window ends when this source's turn comes, not when the run began, as
        // earlier sources may have taken long. Its start is provisional until the checkpoint has
        // been read below.
        Window sourceWindow = window.value_or(Window{base::Clock::now(), base::Clock::now()});
        // What a failure of an automatic collection records: the checkpoint as it was, else the window's
        // start; for a checkpoint that cannot be read, one past which the next run starts as a first one.
        std::optional<Instant> progressAfterFailure;
        try {
            if (!window) {
                try {
                    sourceWindow.start = incrementalStart(db, name, zone, sourceWindow.end);
                } catch (const UnreadableCheckpoint&) {
                    // The overlap is added because `incrementalStart` takes it off again. On 10
                    // March this saves 10 March 00:00, and the next run starts at 9 March 00:00,
                    // as a first run would have.
                    progressAfterFailure = firstIncrementalStart(zone, sourceWindow.end) + incrementalOverlap;
                    throw;
                }
            }
            auto count = collectSource(db, *source, sourceWindow,
                                       window ? chosenWindowPiece : incrementalPiece, stop, pieceDone);
            if (!window) {
                // The checkpoint moves only once every piece is stored. Moved earlier, a failure
                // in a later piece would leave events that no incremental run asks for again,
                // beyond the overlap.
                writeProgress(db, name, sourceWindow.end, std::nullopt, false);
            }
            coverage.collected(name, sourceWindow.start, sourceWindow.end);
            auto note = source->note();
            log.info("[" + name + "] " + std::to_string(count) + " event(s) from " +
                     formatLogTime(sourceWindow.start, zone) + " to " +
                     formatLogTime(sourceWindow.end, zone) + (note.empty() ? "" : "; " + note));
        } catch (const std::exception& e) {
            failed = true;
            auto message = sourceFailureMessage(name, e);
            if (!window) {
                // Saving the progress can fail too, for instance when the database caused the
                // first failure. That error is added to the message, so it neither hides the first
                // one nor ends the run.
                try {
                    writeProgress(db, name, progressAfterFailure.value_or(sourceWindow.start), message,
                                  !progressAfterFailure);
                } catch (const std::exception& progressFailure) {
                    message += " " + base::errorMessage(progressFailure);
                }
            }
            if (auto problem = coverage.failed(name, sourceWindow.start, sourceWindow.end, message)) {
                message += " " + *problem;
            }
            log.error("[" + name + "] " + message);
        }
        // Reached after a failure as well, so a source that broke off halfway still counts with
        // all its pieces and the progress can reach its total.
        sourcesDone += 1;
        pieceDone(0);
    }

    // Runs even when sources failed. Each step is called in its own statement, so failed ticket
    // titles do not keep open work from being refreshed.
    if (refreshTicketTitles(db, settings, log, LogLevel::error, stop,
                            coverage.stepFailure("ticket titles")) == StepOutcome::failed) {
        failed = true;
    }
    if (refreshOpenWork(db, settings, log, stop, coverage.stepFailure("open work")) == StepOutcome::failed) {
        failed = true;
    }
    return failed ? RunOutcome::failed : RunOutcome::succeeded;
}

bool runCollection(const store::Database& db, const store::Settings& settings, const CollectionArgs& args,
                   RunLog& log, std::stop_token stop) {
    // Refused arguments give false as well; callers that must tell them from a failure use
    // `runCollectionOutcome`.
    return runCollectionOutcome(db, settings, args, log, stop) == RunOutcome::succeeded;
}

}  // namespace mirelda::collect
