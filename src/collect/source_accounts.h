#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collect/source_catalogue.h"
#include "sources/source.h"
#include "store/settings_values.h"

// The accounts of the sources: what a run, a backfill, a connection test, the open work and the ticket
// titles take one by one. Each reads the settings as its account sees them (store::settingsOfAccount),
// so the sources' own code knows nothing of accounts.
namespace mirelda::collect {

struct SourceAccount {
    const SourceEntry* entry = nullptr;
    // Empty for the first account.
    std::string label;
    // As log lines, progress rows and open work name it: "github", "github@oss".
    std::string name;
    // The settings as this account sees them.
    store::Settings settings;
};

// Every account of every source, in source order, each source's first account first.
std::vector<SourceAccount> sourceAccounts(const store::Settings& settings);
// The account of that name ("jira", "jira@acme") in the settings; none when there is no such account.
std::optional<SourceAccount> sourceAccountNamed(const store::Settings& settings, std::string_view name);
// Whether the settings hold more than one account of the source.
bool hasSeveralAccounts(const store::Settings& settings, const store::SourceSettings& source);

// Which Jira site a ticket key found in free text belongs to: the first Jira account whose project keys
// hold the key's project, the first site's when none does.
class TicketScopes {
  public:
    explicit TicketScopes(const store::Settings& settings);

    // The project keys of every Jira account, each once: what ticket references are looked for.
    const std::vector<std::string>& projectKeys() const { return allKeys_; }
    // The reference as stored: scoped to its site's account when that is a further one.
    std::optional<std::string> scoped(const std::optional<std::string>& ref) const;
    // Whether there is one Jira site at most, so that every reference stays as it is found.
    bool singleSite() const { return sites_.size() <= 1; }

  private:
    std::vector<std::pair<std::string, std::vector<std::string>>> sites_;
    std::vector<std::string> allKeys_;
};

// A collector of one account: a further account's events carry its label in their ids, its Jira
// tickets are scoped to its site, and every ticket reference found in text is scoped to its site.
class AccountSource : public sources::Source {
  public:
    AccountSource(std::unique_ptr<sources::Source> collector, std::string name, std::string label,
                  bool ticketSite, std::shared_ptr<const TicketScopes> scopes);

    std::string source() const override { return name_; }
    void collect(base::Instant start, base::Instant end, const sources::EventSink& sink,
                 std::stop_token stop) override;
    std::string note() const override { return collector_->note(); }

  private:
    std::unique_ptr<sources::Source> collector_;
    std::string name_;
    std::string label_;
    // The collector is a Jira site's, whose references are its own tickets.
    bool ticketSite_;
    std::shared_ptr<const TicketScopes> scopes_;
};

}  // namespace mirelda::collect
