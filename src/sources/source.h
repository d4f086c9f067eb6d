#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "store/event.h"

namespace mirelda::sources {

using base::Instant;

// Receives the events of a collection one by one, as the collector produces them.
using EventSink = std::function<void(store::CollectedEvent)>;

// A collector: one per source name. `collect` yields the events of the half-open window
// [start, end) into the sink, fetching further pages only as it goes; it fails by throwing, and
// then the caller stores nothing of that call. Whether a source is configured is its settings' rule
// (store::isSourceConfigured), asked before it is collected.
class Source {
  public:
    virtual ~Source() = default;
    virtual std::string source() const = 0;
    virtual void collect(Instant start, Instant end, const EventSink& sink, std::stop_token stop) = 0;
    // What the collections so far left out of what the service gave, and why, for the run's line;
    // empty when nothing was.
    virtual std::string note() const { return {}; }
};

}  // namespace mirelda::sources
