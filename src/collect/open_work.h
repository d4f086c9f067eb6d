#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "sources/ticket_refs.h"
#include "store/database.h"
#include "store/settings.h"
#include "store/work_item.h"

namespace mirelda::collect {

// The user's open work in `work_items`: own merge requests ("mr") and merge requests to review
// ("review") from GitLab, assigned tickets not done ("ticket") from Jira. Each refresh replaces the
// whole list of one source.
class OpenWork {
  public:
    OpenWork(store::Settings settings, store::Database db);

    // "gitlab" and "jira", in that order, when their settings are complete.
    std::vector<std::string> configured() const;
    // Fetches the open items of "gitlab" (any other name means Jira), then replaces that source's rows. Every
    // request is made before the delete, so a failed fetch leaves the previous rows in place.
    // Returns "2 mr(s), 1 review(s)" or "nothing open".
    std::string refresh(std::string_view source, std::stop_token stop = {}) const;

  private:
    store::Settings settings_;
    store::Database db_;
    sources::TicketRefs refs_;
};

}  // namespace mirelda::collect
