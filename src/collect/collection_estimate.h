#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "collect/backfill.h"
#include "collect/collection_run.h"
#include "store/settings.h"

// What a collection over chosen days or a backfill will cost, worked out before it starts from the
// windows it asks each source for (collect/source_catalogue.h says what each sends per window) and the
// pace it keeps, so that long work is started knowingly.
namespace mirelda::collect {

// The time one request takes, sent and answered: the services answer a page in well under a second.
inline constexpr std::chrono::milliseconds typicalAnswerTime{500};
// An estimate longer than this asks before the work starts.
inline constexpr std::chrono::minutes confirmationAbove{5};

enum class LongJob { collection, backfill };

struct CollectionEstimate {
    LongJob job = LongJob::collection;
    // Calendar days of the span, both ends included.
    std::int64_t days = 0;
    // At the least: a window whose lists fill more than a page sends more.
    std::int64_t requests = 0;
    std::chrono::seconds time{};
    // The sources collected, in source order.
    std::vector<std::string> sources{};
    // The pause per day a backfill keeps while a paced source takes part; none when the time is that of
    // the answers alone (no paced source, or a pause of 0).
    std::optional<std::chrono::milliseconds> pacePerDay{};
    // The labels of sources searched under a rate limit that a collection sends its windows without
    // pauses ("GitHub").
    std::vector<std::string> unpacedLimits{};
};

// The estimate of a run over chosen days (`mirelda collect --date/--from/--to`); none for an
// incremental run and for days the run refuses (it says why itself).
std::optional<CollectionEstimate> estimateCollection(const store::Settings& settings,
                                                     const CollectionArgs& args, base::Instant now);
// The estimate of a backfill; none when the backfill refuses to start (it says why itself).
std::optional<CollectionEstimate> estimateBackfill(const store::Settings& settings, const BackfillArgs& args,
                                                   base::Instant now);

// Whether the work takes long enough to ask before it starts (`confirmationAbove`).
bool needsConfirmation(const CollectionEstimate& estimate);

// "This backfill collects 1463 day(s) from github, gitlab, jira: about 4479 requests, about 51 min at
// 2.1 s per day." and, for an unpaced source under a rate limit, what to do about it.
std::string estimateText(const CollectionEstimate& estimate);

// "about 51 min", "about 2 h 5 min", "about 40 s".
std::string durationText(std::chrono::seconds time);

}  // namespace mirelda::collect
