#include "views/standup_text.h"

#include "store/tickets.h"
#include "store/work_items.h"

namespace mirelda::views {

standup::OpenWorkMode openWorkModeOf(const DayPage& page) {
    return page.date >= page.standUpDay ? standup::OpenWorkMode::included : standup::OpenWorkMode::leftOut;
}

standup::Standup standupForPage(const store::Database& db, const DayPage& page, base::Instant now) {
    return standupForPage(db, page, standup::loadStandupSources(db), now);
}

standup::Standup standupForPage(const store::Database& db, const DayPage& page,
                                std::shared_ptr<const standup::StandupSources> sources, base::Instant now) {
    standup::StandupInput input{.dayLabel = page.dayLabel,
                                .events = page.events,
                                .sources = std::move(sources),
                                .workItems = {},
                                .openWork = openWorkModeOf(page)};
    if (input.openWork == standup::OpenWorkMode::included) {
        input.workItems = store::listWorkItems(db);
    }
    return standup::buildStandup(input, now);
}

}  // namespace mirelda::views
