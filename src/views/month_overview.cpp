/*
 * Counts a month's merge and pull requests by what happened to them and collects their titles.
 * categoryOf sorts an event by its type, requestKey reduces its title to the request it names, and
 * buildMonthOverview gathers the requests in one map per category. One table of types serves both
 * this sorting and monthOverviewTypes, so the types callers are told to read and those counted
 * stay the same.
 */
#include "views/month_overview.h"

#include <map>
#include <optional>
#include <tuple>

#include "views/calendar_names.h"

namespace mirelda::views {

namespace {

struct CategoryTypes {
    std::string_view type;
    MonthOverview::Category category;
};

// The types read for the counts; a type not listed here is never read.
constexpr std::array<CategoryTypes, 5> categoryTypes = {{{"mr_opened", MonthOverview::opened},
                                                         {"pr_opened", MonthOverview::opened},
                                                         {"mr_merged", MonthOverview::merged},
                                                         {"pr_merged", MonthOverview::merged},
                                                         {"review", MonthOverview::reviewed}}};

std::optional<MonthOverview::Category> categoryOf(std::string_view type) {
    for (const auto& entry : categoryTypes) {
        if (entry.type == type) {
            return entry.category;
        }
    }
    return std::nullopt;
}

bool isBlankChar(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Source, project, request.
using RequestKey = std::tuple<std::string, std::string, std::string>;

struct Request {
    // The request's place among those of its category, from 0 in the order first seen. The map
    // sorts by key and would lose that order.
    std::size_t order = 0;
    std::string shownTitle;
};

}  // namespace

std::string_view monthCategoryLabel(MonthOverview::Category category, int count) {
    bool plural = count > 1;
    switch (category) {
        case MonthOverview::opened:
            return plural ? "MR créées" : "MR créée";
        case MonthOverview::merged:
            return plural ? "MR mergées" : "MR mergée";
        case MonthOverview::reviewed:
        default:
            return plural ? "reviews effectuées" : "review effectuée";
    }
}

std::string requestKey(std::string_view title) {
    // "!12 Fix login" gives "!12", so a request keeps its key when the rest of its title changes.
    // "!12: Fix" has no blank after the number and "# Notes" has no number, so both stay whole.
    if (!title.empty() && (title[0] == '!' || title[0] == '#')) {
        std::size_t end = 1;
        while (end < title.size() && title[end] >= '0' && title[end] <= '9') {
            ++end;
        }
        if (end > 1 && end < title.size() && isBlankChar(title[end])) {
            return std::string(title.substr(0, end));
        }
    }
    return std::string(title);
}

// The views point at string literals, so they stay valid after the vector is gone.
std::vector<std::string_view> monthOverviewTypes() {
    std::vector<std::string_view> types;
    types.reserve(std::size(categoryTypes));
    for (const auto& entry : categoryTypes) {
        types.push_back(entry.type);
    }
    return types;
}

MonthOverview buildMonthOverview(std::vector<store::EventTitle> events, date::year_month month) {
    std::array<std::map<RequestKey, Request>, MonthOverview::categoryCount> requests;
    for (auto& event : events) {
        auto category = categoryOf(event.type);
        if (!category) {
            continue;
        }
        auto& seen = requests[*category];
        // The project is copied, not moved, because the shown title below still needs it.
        RequestKey key{std::move(event.source), event.project, requestKey(event.title)};
        // The size is read before the insertion, so the first request gets order 0 and the second
        // 1. For a key already present try_emplace changes nothing, and the first order stands.
        auto [it, inserted] =
            seen.try_emplace(std::move(key), Request{.order = seen.size(), .shownTitle = {}});
        // Rows come oldest first, so the last one seen names the request as it stands now.
        it->second.shownTitle =
            event.project.empty() ? event.title : event.title + " (" + event.project + ")";
    }

    MonthOverview overview;
    overview.label = capitalized(frenchMonthAndYear(month));
    for (std::size_t c = 0; c < MonthOverview::categoryCount; ++c) {
        overview.counts[c] = static_cast<int>(requests[c].size());
        // The orders of a category run from 0 without gaps or repeats, so each title has its own
        // slot in the resized list.
        overview.titles[c].resize(requests[c].size());
        for (auto& [key, request] : requests[c]) {
            overview.titles[c][request.order] = std::move(request.shownTitle);
        }
    }
    return overview;
}

}  // namespace mirelda::views
