#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "sources/ticket_refs.h"
#include "store/database.h"
#include "store/settings.h"
#include "store/work_item.h"

namespace mirelda::collect {

class TicketScopes;

// One open item as a source's reader gives it, before it is stored in `work_items`.
struct OpenWorkRow {
    std::string kind;
    std::string key;
    std::optional<std::string> ref;
    std::string title;
    std::optional<std::string> status;
    std::optional<std::string> url;
    std::optional<std::string> since;
    // Written with its members in the order they were set.
    nlohmann::ordered_json details = nlohmann::ordered_json::object();
};

// The open-work readers of the sources that have one (their catalogue entries name them). GitLab:
// the user's own open merge requests ("mr") and those the user is to review ("review"), each list
// read as one page of 100.
std::vector<OpenWorkRow> gitlabOpenWork(const store::Settings& settings, const sources::TicketRefs& refs,
                                        std::stop_token stop);
// Jira: the tickets assigned to the user that are not done ("ticket").
std::vector<OpenWorkRow> jiraOpenWork(const store::Settings& settings, const sources::TicketRefs& refs,
                                      std::stop_token stop);

// The user's open work in `work_items`: own merge requests ("mr") and merge requests to review
// ("review") from GitLab, assigned tickets not done ("ticket") from Jira. Each refresh replaces the
// whole list of one source.
class OpenWork {
  public:
    OpenWork(store::Settings settings, store::Database db);

    // The accounts of the sources with an open-work reader whose settings are complete, in the
    // catalogue's order ("gitlab", "gitlab@client", then "jira", "jira@acme").
    std::vector<std::string> configured() const;
    // Fetches the open items of an account of a source with an open-work reader, then replaces that
    // account's rows (their `source` is the account's name). Every request is made before the delete,
    // so a failed fetch leaves the previous rows in place. A further Jira account's tickets are
    // scoped to its site. Returns "2 mr(s), 1 review(s)" or "nothing open".
    std::string refresh(std::string_view source, std::stop_token stop = {}) const;

  private:
    store::Settings settings_;
    store::Database db_;
    std::shared_ptr<const TicketScopes> scopes_;
    sources::TicketRefs refs_;
};

}  // namespace mirelda::collect
