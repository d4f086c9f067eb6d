#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "sources/jira_source.h"
#include "store/database.h"
#include "store/work_item.h"

namespace mirelda::collect {

// A cached title is asked again after a week; a key Jira had no title for, after a day.
inline constexpr std::chrono::hours titleMaxAge{7 * 24};
inline constexpr std::chrono::hours missingTitleMaxAge{24};

// The cache of Jira summaries in `tickets`, refreshed after each collection for the refs of `events`
// that are new or whose row has grown old. The views read it through store::ticketTitleMap.
class TicketTitles {
  public:
    // `label`: the Jira account whose site is asked; it looks up the keys scoped to it
    // (store::scopedTicketKey), the first account (label empty) the plain ones.
    TicketTitles(sources::JiraConfig config, store::Database db, std::string label = {});

    // Looks up every due key of the account, one request at a time, writing each row as soon as its
    // answer is in.
    // Returns the number of keys looked up. Stops at the first failure other than 400/403/404, keeping
    // the rows already written.
    std::size_t refresh(std::stop_token stop = {}) const;
    // The summary; none when Jira has none, or answers 400, 403 or 404.
    std::optional<std::string> summary(const std::string& key, std::stop_token stop = {}) const;

  private:
    sources::JiraConfig config_;
    store::Database db_;
    std::string label_;
};

}  // namespace mirelda::collect
