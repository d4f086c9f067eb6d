/*
 * Expands the settings into one record per source account, and makes events from several accounts
 * of one source distinguishable once they are stored. Account records carry settings already
 * narrowed to their account, so a collector built from one needs no account logic. Ticket
 * references found in text are matched against the Jira project keys gathered by TicketScopes;
 * AccountSource applies that match, or its own label, to events on their way from the wrapped
 * collector to the sink.
 */
#include "collect/source_accounts.h"

#include <algorithm>
#include <cctype>

#include "store/account_ids.h"

namespace mirelda::collect {

std::vector<SourceAccount> sourceAccounts(const store::Settings& settings) {
    std::vector<SourceAccount> accounts;
    for (const SourceEntry& entry : sourceCatalogue()) {
        for (const auto& label : store::accountsOf(settings.map, entry.settings)) {
            accounts.push_back({.entry = &entry,
                                .label = label,
                                .name = store::accountName(entry.settings, label),
                                .settings = store::settingsOfAccount(settings, entry.settings, label)});
        }
    }
    return accounts;
}

// A name that parses is not enough: its label must also be among the accounts the settings hold
// now, so a removed account yields none.
std::optional<SourceAccount> sourceAccountNamed(const store::Settings& settings, std::string_view name) {
    auto account = store::parseAccountName(name);
    if (!account) {
        return std::nullopt;
    }
    auto labels = store::accountsOf(settings.map, *account->source);
    if (std::ranges::find(labels, account->label) == labels.end()) {
        return std::nullopt;
    }
    return SourceAccount{.entry = sourceEntry(account->source->name),
                         .label = account->label,
                         .name = std::string(name),
                         .settings = store::settingsOfAccount(settings, *account->source, account->label)};
}

bool hasSeveralAccounts(const store::Settings& settings, const store::SourceSettings& source) {
    return !store::accountLabels(settings.map, source).empty();
}

TicketScopes::TicketScopes(const store::Settings& settings) {
    for (const auto& label : store::accountsOf(settings.map, store::sourcerow::jira)) {
        auto keys = store::settingsOfAccount(settings, store::sourcerow::jira, label).projectKeys;
        for (const auto& key : keys) {
            if (std::ranges::find(allKeys_, key) == allKeys_.end()) {
                allKeys_.push_back(key);
            }
        }
        // Account order is kept because it settles ties: if two sites list OPS, OPS-7 goes to the
        // earlier one. The keys are moved, so this must follow the loop that reads them.
        sites_.emplace_back(label, std::move(keys));
    }
}

std::optional<std::string> TicketScopes::scoped(const std::optional<std::string>& ref) const {
    if (!ref) {
        return ref;
    }
    // "OPS-12" gives "OPS"; without a hyphen, find returns npos and the whole reference is
    // compared.
    const std::string project = ref->substr(0, ref->find('-'));
    for (const auto& [label, keys] : sites_) {
        // Keys are found upper-cased; the settings may write them in any case.
        if (std::ranges::any_of(keys, [&](const std::string& key) {
                // The sizes must match first, since this form of std::equal would otherwise read
                // past the end of a shorter project.
                return key.size() == project.size() &&
                       std::equal(key.begin(), key.end(), project.begin(),
                                  [](unsigned char a, unsigned char b) {
                                      return std::toupper(a) == std::toupper(b);
                                  });
            })) {
            return store::scopedTicketKey(*ref, label);
        }
    }
    return ref;
}

AccountSource::AccountSource(std::unique_ptr<sources::Source> collector, std::string name, std::string label,
                             bool ticketSite, std::shared_ptr<const TicketScopes> scopes)
    : collector_(std::move(collector)),
      name_(std::move(name)),
      label_(std::move(label)),
      ticketSite_(ticketSite),
      scopes_(std::move(scopes)) {}

void AccountSource::collect(base::Instant start, base::Instant end, const sources::EventSink& sink,
                            std::stop_token stop) {
    collector_->collect(
        start, end,
        [&](store::CollectedEvent event) {
            event.externalId = store::accountExternalId(label_, event.externalId);
            // A Jira site's own tickets take its label directly, since a lookup by project key
            // could pick another site that shares the key. Only the other branch reads scopes_,
            // which must not be null there.
            if (ticketSite_) {
                if (event.ref) {
                    event.ref = store::scopedTicketKey(*event.ref, label_);
                }
            } else {
                event.ref = scopes_->scoped(event.ref);
            }
            sink(std::move(event));
        },
        stop);
}

}  // namespace mirelda::collect
