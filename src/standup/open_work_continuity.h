#pragma once

#include <optional>
#include <vector>

#include "base/clock.h"
#include "base/day_span.h"
#include "base/time.h"
#include "standup/standup_open_work.h"
#include "store/event.h"
#include "store/standup_copy.h"

// The open work from one stand-up to the next: each line compared with the open work of the last
// copied stand-up. A line that was not there is "nouveau"; one that was there says since when, in
// working days ("depuis mardi (2 j ouvrés)", "bloqué depuis mardi (2 j ouvrés)"); one that has gone
// gets a line of its own saying so ("terminé", "débloqué, mergée").
namespace mirelda::standup {

// Says on each line of `plan` how it stands against `previous`, the last stand-up copied before today,
// and adds, after each list's lines, one line per line of `previous` that has gone. `events`: the
// events the stand-up tells, where a merge or a closing shows why a line has gone. The working days
// are counted to `today`, in `zone`.
void tellContinuity(OpenWorkPlan& plan, const store::StandupCopy& previous,
                    const std::vector<store::Event>& events, date::year_month_day today, base::Zone zone);

// The open work a copy made at `copiedAt` keeps: the plan's lines (not those that tell what has gone),
// each since when `previous` had it since, or since `copiedAt` when it is new.
std::vector<store::KeptOpenWorkLine> openWorkToKeep(const OpenWorkPlan& plan,
                                                    const std::optional<store::StandupCopy>& previous,
                                                    base::Instant copiedAt);

}  // namespace mirelda::standup
