#pragma once

#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "collect/open_work.h"
#include "sources/jira_source.h"
#include "sources/source.h"
#include "sources/ticket_refs.h"
#include "store/database.h"
#include "store/settings_values.h"

// What the program does with each source, one entry per source beside its settings' row
// (store/setting_catalogue.h): the runs, the backfill, the connection tests and the open work read it
// instead of asking for a source by name.
namespace mirelda::collect {

struct SourceEntry {
    const store::SourceSettings& settings;
    // The collector for one run or one backfill, from the settings of that moment. `refs`: the run's
    // ticket-key recogniser, which its collectors share.
    std::unique_ptr<sources::Source> (*collector)(const store::Settings& settings, const store::Database& db,
                                                  const std::shared_ptr<const sources::TicketRefs>& refs);
    // Checks with one read-only request that the service answers to these settings and that their
    // credentials work; the text shown on success ("Connected as ada."), else it fails with the message
    // shown. Asked only when the source is configured.
    std::string (*testConnection)(const store::Settings& settings, const store::Database& db,
                                  std::stop_token stop);
    // The user's open items at the service (collect/open_work.h); none for a source without open work.
    std::vector<OpenWorkRow> (*openWork)(const store::Settings& settings, const sources::TicketRefs& refs,
                                         std::stop_token stop) = nullptr;
    // What a run warns before it collects a chosen window that starts at `start`, when the service
    // no longer keeps all of it; none when it does. None for a service that keeps everything.
    std::optional<std::string> (*oldWindowWarning)(base::Instant start, base::Instant now) = nullptr;
    // Whether a backfill paces its days while this source takes part (a search under a rate limit).
    bool pacedBackfill = false;
    // The fewest requests a collection of the source sends, for the estimate shown before a long one:
    // once per run or backfill (an account looked up, a calendar read whole), and for each window it
    // is asked for (one page of each list it reads; a list that keeps recent days only is read for a
    // window ending at `end` after `now` minus what it keeps). None for no request.
    int (*requestsPerRun)(const store::Settings& settings) = nullptr;
    int (*requestsPerWindow)(const store::Settings& settings, base::Instant end, base::Instant now) = nullptr;
    // Whether the source is a ticket tracker, whose events' references are its own tickets (Jira).
    bool ticketSite = false;
};

// One entry per source, in store::sourceNames order.
std::span<const SourceEntry> sourceCatalogue();
// The entry of a source name, or of an account's ("github@oss"); none for a name that is no source.
const SourceEntry* sourceEntry(std::string_view name);

// "github, gitlab, jira or teams": the source names as a message lists them.
std::string sourceNameList();
// "github|gitlab|jira|teams": the source names as a usage line offers them.
std::string sourceNameChoices();

// The Jira site and credentials of the settings, as the ticket titles read them too.
sources::JiraConfig jiraConfigOf(const store::Settings& settings);

}  // namespace mirelda::collect
