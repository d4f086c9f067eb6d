/*
 * Predicts, without contacting any source, the days, requests and time of a collection over chosen
 * days or of a backfill, and puts the result into words. Both estimates turn the days asked for
 * into windows, add up what each catalogue entry says it sends per run and per window, and convert
 * that to time. The windows come from the same helpers as the real work, `piecesOf` and
 * `backfillDayWindow`, so the estimate follows changes made there. Days that cannot be used give
 * no estimate instead of an error.
 */
#include "collect/collection_estimate.h"

#include <algorithm>
#include <cmath>

#include "base/errors.h"
#include "base/text.h"
#include "collect/source_catalogue.h"

namespace mirelda::collect {
namespace {

using base::Instant;
using std::chrono::milliseconds;

// The configured sources among `wanted` (every source when empty), in source order.
std::vector<const SourceEntry*> takenSources(const store::Settings& settings,
                                             const std::vector<std::string>& wanted) {
    // A wanted name that matches no entry is passed over silently, so a list of unknown names
    // alone gives an empty result. The pointers refer to the catalogue's own entries.
    std::vector<const SourceEntry*> taken;
    for (const SourceEntry& entry : sourceCatalogue()) {
        const std::string name(entry.settings.name);
        if (!wanted.empty() && std::ranges::find(wanted, name) == wanted.end()) {
            continue;
        }
        if (store::isSourceConfigured(entry.settings, settings)) {
            taken.push_back(&entry);
        }
    }
    return taken;
}

// An entry without a counter for requests made once per run adds nothing.
std::int64_t runRequests(const SourceEntry& entry, const store::Settings& settings) {
    return entry.requestsPerRun ? entry.requestsPerRun(settings) : 0;
}

// Passes on the window's end and the present but not its start, so the count can vary with how old
// a window is, not with its length.
std::int64_t windowRequests(const SourceEntry& entry, const store::Settings& settings, const Window& window,
                            Instant now) {
    return entry.requestsPerWindow ? entry.requestsPerWindow(settings, window.end, now) : 0;
}

milliseconds answersTime(std::int64_t requests) {
    return typicalAnswerTime * requests;
}

// Rounds up: three requests take 1500 ms and count as 2 s.
std::chrono::seconds wholeSeconds(milliseconds time) {
    return std::chrono::ceil<std::chrono::seconds>(time);
}

CollectionEstimate withSources(LongJob job, const std::vector<const SourceEntry*>& taken) {
    CollectionEstimate estimate{.job = job};
    for (const SourceEntry* entry : taken) {
        estimate.sources.emplace_back(entry->settings.name);
    }
    return estimate;
}

// "2.1 s", "2 s", "0.5 s".
std::string secondsText(milliseconds time) {
    // Half a tenth is added so that the division rounds to the nearest tenth: 2149 ms gives 21
    // tenths, 2150 ms gives 22. A zero last digit is dropped below, so 2040 ms reads "2 s".
    auto tenths = (time.count() + 50) / 100;
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10 != 0) {
        text += "." + std::to_string(tenths % 10);
    }
    return text + " s";
}

}  // namespace

std::optional<CollectionEstimate> estimateCollection(const store::Settings& settings,
                                                     const CollectionArgs& args, Instant now) {
    std::optional<Window> window;
    try {
        window = explicitWindow(args, settings.zone, now);
    } catch (const base::UsageError&) {
        return std::nullopt;
    }
    if (!window) {
        return std::nullopt;
    }
    // No configured source is no reason to give up here, unlike in a backfill: the estimate then
    // has 0 requests.
    auto taken = takenSources(settings, {});
    CollectionEstimate estimate = withSources(LongJob::collection, taken);
    const auto firstDay = date::sys_days(base::localDate(window->start, settings.zone));
    // The window's end is exclusive. For 1 to 3 March it is 4 March 00:00, and without the second
    // taken off the span would count four days instead of three.
    const auto lastDay =
        date::sys_days(base::localDate(window->end - std::chrono::seconds(1), settings.zone));
    estimate.days = (lastDay - firstDay).count() + 1;
    // Ten days make two pieces, of seven and three days, so per-window requests count twice for
    // each source.
    const auto pieces = piecesOf(*window, chosenWindowPiece);
    for (const SourceEntry* entry : taken) {
        estimate.requests += runRequests(*entry, settings);
        for (const Window& piece : pieces) {
            estimate.requests += windowRequests(*entry, settings, piece, now);
        }
        if (entry->pacedBackfill) {
            estimate.unpacedLimits.emplace_back(entry->settings.label);
        }
    }
    estimate.time = wholeSeconds(answersTime(estimate.requests));
    return estimate;
}

std::optional<CollectionEstimate> estimateBackfill(const store::Settings& settings, const BackfillArgs& args,
                                                   Instant now) {
    const base::Zone zone = settings.zone;
    Instant oldestStart;
    Instant newestStart;
    try {
        oldestStart = base::parseDay(args.since, zone);
        newestStart = base::parseDay(args.until, zone);
    } catch (const base::UsageError&) {
        return std::nullopt;
    }
    auto taken = takenSources(settings, args.sources);
    // Equal days are a span of one day. Only the start of the newest day must have been reached,
    // so today is accepted.
    if (newestStart < oldestStart || newestStart > now || taken.empty()) {
        return std::nullopt;
    }
    CollectionEstimate estimate = withSources(LongJob::backfill, taken);
    const bool paced =
        std::ranges::any_of(taken, [](const SourceEntry* entry) { return entry->pacedBackfill; });
    // An infinite delay must not reach `llround`, whose result would be unspecified; it counts as
    // no pause, as NaN and negative values do. 2.1 becomes 2100 ms.
    const milliseconds pause = args.delaySeconds > 0 && std::isfinite(args.delaySeconds)
                                   ? milliseconds(std::llround(args.delaySeconds * 1000))
                                   : milliseconds(0);
    if (paced && pause > milliseconds(0)) {
        estimate.pacePerDay = pause;
    }
    milliseconds time{0};
    // Requests made once per run are counted outside the daily pace.
    for (const SourceEntry* entry : taken) {
        estimate.requests += runRequests(*entry, settings);
        time += answersTime(runRequests(*entry, settings));
    }
    const auto oldest = date::sys_days(base::localDate(oldestStart, zone));
    const auto newest = date::sys_days(base::localDate(newestStart, zone));
    // As the backfill walks: a day's answers, stretched to the pause when it is paced, except the last.
    for (auto day = newest; day >= oldest; day -= date::days(1)) {
        const Window window = backfillDayWindow(day, zone, now);
        std::int64_t requests = 0;
        for (const SourceEntry* entry : taken) {
            requests += windowRequests(*entry, settings, window, now);
        }
        estimate.requests += requests;
        // With a pause of 2100 ms, a day of three requests (1500 ms) counts as 2100 ms and one of
        // six (3000 ms) as 3000 ms. No pause follows the oldest day, so it counts its answers
        // alone.
        time += paced && day > oldest ? std::max(pause, answersTime(requests)) : answersTime(requests);
    }
    estimate.days = (newest - oldest).count() + 1;
    estimate.time = wholeSeconds(time);
    return estimate;
}

bool needsConfirmation(const CollectionEstimate& estimate) {
    // Exactly the limit does not ask yet.
    return estimate.time > confirmationAbove;
}

std::string durationText(std::chrono::seconds time) {
    using namespace std::chrono;
    if (time < minutes(1)) {
        // An estimate of no time at all still reads "about 1 s".
        return "about " + std::to_string(std::max<std::int64_t>(time.count(), 1)) + " s";
    }
    // Rounding comes before the test for an hour, so 59 min 40 s becomes "about 1 h" and not
    // "about 60 min".
    auto wholeMinutes = round<minutes>(time);
    if (wholeMinutes < hours(1)) {
        return "about " + std::to_string(wholeMinutes.count()) + " min";
    }
    auto wholeHours = floor<hours>(wholeMinutes);
    auto rest = wholeMinutes - wholeHours;
    return "about " + std::to_string(wholeHours.count()) + " h" +
           (rest.count() == 0 ? "" : " " + std::to_string(rest.count()) + " min");
}

std::string estimateText(const CollectionEstimate& estimate) {
    std::string text =
        estimate.job == LongJob::backfill ? "This backfill collects " : "This collection covers ";
    text += std::to_string(estimate.days) + " day(s) from " + base::join(estimate.sources, ", ") +
            ": about " + std::to_string(estimate.requests) + " requests, " + durationText(estimate.time);
    if (estimate.pacePerDay) {
        text += " at " + secondsText(*estimate.pacePerDay) + " per day.";
    } else {
        text += " at about " + secondsText(typicalAnswerTime) + " per request.";
    }
    // A short collection gets no warning even when a rate-limited source takes part; a long one
    // gets a sentence for each such source.
    if (estimate.job == LongJob::collection && needsConfirmation(estimate)) {
        for (const auto& label : estimate.unpacedLimits) {
            text += " " + label +
                    " limits how often it may be searched, so a span this long may stop on its rate limit: a "
                    "backfill paces itself to stay under it.";
        }
    }
    return text;
}

}  // namespace mirelda::collect
