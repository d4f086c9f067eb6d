#include "views/standup_text.h"

#include <utility>

namespace mirelda::views {

standup::OpenWorkMode openWorkModeOf(const DayPage& page) {
    return page.date >= page.standUpDay ? standup::OpenWorkMode::included : standup::OpenWorkMode::leftOut;
}

standup::Standup standupForPage(const DayPage& page, std::shared_ptr<const standup::StandupSources> sources,
                                std::vector<store::WorkItem> workItems, base::Instant now) {
    standup::StandupInput input{.dayLabel = page.dayLabel,
                                .events = page.events,
                                .sources = std::move(sources),
                                .workItems = {},
                                .openWork = openWorkModeOf(page)};
    if (input.openWork == standup::OpenWorkMode::included) {
        input.workItems = std::move(workItems);
    }
    auto result = standup::buildStandup(input, now);
    // What the day's collections could not see closes the text, so whoever reads it out knows.
    if (page.coverageNote && !result.text.empty()) {
        result.text += "\n" + *page.coverageNote;
    }
    return result;
}

}  // namespace mirelda::views
