#include "views/collect_dialog.h"

#include "app/time.h"

namespace mirelda::views {

namespace {

bool isDay(std::string_view text) {
    return app::parseDayParam(text, app::utcZone()).has_value();
}

}  // namespace

std::vector<std::string> checkCollectDays(std::string_view from, std::string_view to,
                                          std::string_view today) {
    std::vector<std::string> messages;
    if (!isDay(from)) {
        messages.emplace_back("Pick a valid day.");
    } else if (from > today) {
        messages.emplace_back("The day cannot be in the future.");
    }
    if (!to.empty()) {
        if (!isDay(to)) {
            messages.emplace_back("Pick a valid end day.");
        } else if (to < from) {
            messages.emplace_back("The end day must be on or after the start day.");
        } else if (to > today) {
            messages.emplace_back("The end day cannot be in the future.");
        }
    }
    return messages;
}

std::string collectingText(std::string_view from, std::string_view to) {
    if (to.empty() || to == from) {
        return "Collecting " + std::string(from) + "…";
    }
    return "Collecting " + std::string(from) + " to " + std::string(to) + "…";
}

CollectDays collectDays(std::string_view from, std::string_view to) {
    if (to.empty() || to == from) {
        return CollectDays{.date = std::string(from), .from = std::nullopt, .to = std::nullopt};
    }
    return CollectDays{.date = std::nullopt, .from = std::string(from), .to = std::string(to)};
}

}  // namespace mirelda::views
