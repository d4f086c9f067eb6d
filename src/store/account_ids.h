#pragma once

#include <optional>
#include <string>
#include <string_view>

// How what a further account collects is told apart from the first account's, in the columns every
// reader already has. The first account's events, tickets and open work keep their plain ids and keys
// (nothing collected before a second account was added changes); a further account's carry its
// label, so that two hosts' ids and two Jira sites' ticket keys never meet.
namespace mirelda::store {

// The event id a further account stores: "@{label}:{id}"; the id unchanged for the first account.
std::string accountExternalId(std::string_view label, std::string_view id);
// The label of the account that collected an event with that id; empty for the first account.
std::string accountLabelOf(std::string_view externalId);

// A ticket key of a further Jira account's site: "{key}@{label}" ("QWTR-12@acme"); the key unchanged
// for the first account.
std::string scopedTicketKey(std::string_view key, std::string_view label);
struct TicketKeyScope {
    std::string key;    // as the site names the ticket ("QWTR-12")
    std::string label;  // the Jira account's label; empty for the first account
};
TicketKeyScope ticketKeyScope(std::string_view ref);

}  // namespace mirelda::store
