#include "views/standup_text.h"

#include "collect/open_work.h"
#include "collect/ticket_titles.h"

namespace mirelda::views {

OpenWorkMode openWorkModeOf(const DayPage& page) {
    return page.date >= page.standUpDay ? OpenWorkMode::included : OpenWorkMode::leftOut;
}

Standup standupForPage(const store::Database& db, const DayPage& page, app::Instant now) {
    StandupInput input{.dayLabel = page.dayLabel,
                       .events = page.events,
                       .titles = collect::ticketTitleMap(db),
                       .history = loadSummaryHistory(db),
                       .workItems = {},
                       .openWork = openWorkModeOf(page)};
    if (input.openWork == OpenWorkMode::included) {
        input.workItems = collect::listWorkItems(db);
    }
    return buildStandup(input, now);
}

}  // namespace mirelda::views
