/*
 * Builds a page's stand-up from what was read for it. standupForPage makes an entry for each day
 * of the span, sorts the events into them by local day and hands the whole to buildSpanStandup;
 * openWorkModeOf decides whether the work items go along.
 */
#include "views/standup_text.h"

#include <utility>

namespace mirelda::views {

// With a stand-up day of 7 March, a span from the 3rd to the 6th leaves open work out, and one
// that ends on the 7th or later includes it.
standup::OpenWorkMode openWorkModeOf(const DayPage& page) {
    return page.standupSpan.days.last >= base::localDate(page.standUpDay, page.zone)
               ? standup::OpenWorkMode::included
               : standup::OpenWorkMode::leftOut;
}

standup::Standup standupForPage(const DayPage& page, StandupReads reads, base::Instant now) {
    const auto& span = page.standupSpan;
    standup::SpanStandupInput input{.days = {},
                                    .sources = std::move(reads.sources),
                                    .workItems = {},
                                    .openWork = openWorkModeOf(page),
                                    .previous = std::move(reads.previous),
                                    .today = base::localDate(page.today, page.zone),
                                    .zone = page.zone,
                                    .closingLines = std::move(reads.closingLines)};
    for (auto day : span.days.days()) {
        input.days.push_back({.day = day,
                              .label = dayLabel(base::startOfDay(day, page.zone), page.today, page.zone),
                              .events = {}});
    }
    // Events come in time order, so each day's stay in it.
    for (auto& event : reads.events) {
        if (span.after && event.occurredAt < *span.after) {
            continue;
        }
        auto day = base::localDate(event.occurredAt, page.zone);
        if (!span.days.contains(day)) {
            continue;
        }
        // The entries were added in order from the span's first day, so the distance in days is
        // the position: in a span from the 3rd, an event of the 5th goes to index 2. The check
        // above keeps days outside the span from reaching this.
        auto index = (date::sys_days(day) - date::sys_days(span.days.first)).count();
        input.days[static_cast<std::size_t>(index)].events.push_back(std::move(event));
    }
    if (input.openWork == standup::OpenWorkMode::included) {
        input.workItems = std::move(reads.workItems);
    }
    return standup::buildSpanStandup(input, now);
}

}  // namespace mirelda::views
