/*
 * Summarises the events, adds the open-work plan only when the input asks for it, then writes the
 * text from both, so it comes last.
 */
#include "views/standup.h"

namespace mirelda::views {

Standup buildStandup(const StandupInput& input, base::Instant now) {
    Standup standup;
    standup.summary = buildDaySummary(input.events, input.titles, input.history);
    if (input.openWork == OpenWorkMode::included) {
        standup.plan = buildOpenWorkPlan(input.events, input.workItems, now);
    }
    standup.text = summaryText(input.dayLabel, standup.summary, standup.plan);
    return standup;
}

}  // namespace mirelda::views
