#include "store/account_ids.h"

namespace mirelda::store {

std::string accountExternalId(std::string_view label, std::string_view id) {
    if (label.empty()) {
        return std::string(id);
    }
    return "@" + std::string(label) + ":" + std::string(id);
}

std::string accountLabelOf(std::string_view externalId) {
    // No service's own id starts with "@": GitHub's and GitLab's are numbers or hashes, Jira's and the
    // calendars' start with a key or an identifier.
    if (!externalId.starts_with('@')) {
        return {};
    }
    auto colon = externalId.find(':');
    return colon == std::string_view::npos ? std::string() : std::string(externalId.substr(1, colon - 1));
}

std::string scopedTicketKey(std::string_view key, std::string_view label) {
    return label.empty() ? std::string(key) : std::string(key) + "@" + std::string(label);
}

TicketKeyScope ticketKeyScope(std::string_view ref) {
    auto at = ref.rfind('@');
    if (at == std::string_view::npos) {
        return {std::string(ref), {}};
    }
    return {std::string(ref.substr(0, at)), std::string(ref.substr(at + 1))};
}

}  // namespace mirelda::store
