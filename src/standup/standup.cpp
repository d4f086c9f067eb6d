#include "standup/standup.h"

namespace mirelda::standup {

Standup buildStandup(const StandupInput& input, base::Instant now) {
    Standup standup;
    if (input.sources) {
        standup.summary = buildDaySummary(input.events, input.sources->titles, input.sources->scopes);
    } else {
        standup.summary = buildDaySummary(input.events, {}, ScopeIndex{});
    }
    if (input.openWork == OpenWorkMode::included) {
        standup.plan = buildOpenWorkPlan(input.events, input.workItems, now);
    }
    standup.text = summaryText(input.dayLabel, standup.summary, standup.plan);
    return standup;
}

}  // namespace mirelda::standup
