/*
 * Turns a day page into the input of `buildStandup`: the page supplies label, events and open-work
 * mode, the database the rest.
 */
#include "views/standup_text.h"

#include "store/tickets.h"
#include "store/work_item.h"

namespace mirelda::views {

OpenWorkMode openWorkModeOf(const DayPage& page) {
    return page.date >= page.standUpDay ? OpenWorkMode::included : OpenWorkMode::leftOut;
}

Standup standupForPage(const store::Database& db, const DayPage& page, base::Instant now) {
    return standupForPage(db, page, loadStandupSources(db), now);
}

Standup standupForPage(const store::Database& db, const DayPage& page,
                       std::shared_ptr<const StandupSources> sources, base::Instant now) {
    StandupInput input{.dayLabel = page.dayLabel,
                       .events = page.events,
                       .sources = std::move(sources),
                       .workItems = {},
                       .openWork = openWorkModeOf(page)};
    // For a page dated before the stand-up day the query is skipped and `workItems` stays empty.
    if (input.openWork == OpenWorkMode::included) {
        input.workItems = store::listWorkItems(db);
    }
    return buildStandup(input, now);
}

}  // namespace mirelda::views
