/*
 * Resolves a service name to its base address: an override guarded by a mutex wins over a fixed
 * table of defaults. An override can exist only for a name in that table, because setEndpoint
 * checks the name before it stores anything. Lookups return copies, so a later change does not
 * touch an address already handed out.
 */
#include "net/endpoints.h"

#include <map>
#include <mutex>

#include "base/errors.h"
#include "base/text.h"

namespace mirelda::net {
namespace {

const std::map<std::string, std::string, std::less<>>& defaults() {
    // Built once, on first use, and never changed, so it is read without the mutex.
    static const std::map<std::string, std::string, std::less<>> table = {
        {std::string(githubApiEndpoint), "https://api.github.com"},
        {std::string(githubWebEndpoint), "https://github.com"},
        {std::string(microsoftLoginEndpoint), "https://login.microsoftonline.com"},
        {std::string(graphEndpoint), "https://graph.microsoft.com"},
    };
    return table;
}

std::mutex mutex;
std::map<std::string, std::string, std::less<>> overrides;

}  // namespace

std::vector<std::string> endpointNames() {
    std::vector<std::string> names;
    for (const auto& [name, url] : defaults()) {
        names.push_back(name);
    }
    return names;
}

std::string endpointUrl(std::string_view name) {
    {
        std::lock_guard lock(mutex);
        if (auto it = overrides.find(name); it != overrides.end()) {
            // Copied while the lock is held: another thread may replace or clear the entry
            // afterwards.
            return it->second;
        }
    }
    auto it = defaults().find(name);
    if (it == defaults().end()) {
        throw std::logic_error("Unknown endpoint " + std::string(name));
    }
    return it->second;
}

void setEndpoint(std::string_view name, std::string_view url) {
    if (!defaults().contains(name)) {
        std::string known;
        for (const auto& n : endpointNames()) {
            known += (known.empty() ? "" : ", ") + n;
        }
        throw base::UsageError("Unknown endpoint \"" + std::string(name) + "\": use one of " + known + ".");
    }
    auto value = base::trim(url);
    if (!(base::startsWithNoCase(value, "http://") || base::startsWithNoCase(value, "https://")) ||
        value.find_first_not_of('/', value.find("://") + 3) == std::string::npos) {
        throw base::UsageError("The address of " + std::string(name) +
                               " must start with https:// (or http://).");
    }
    while (value.ends_with('/')) {
        value.pop_back();
    }
    std::lock_guard lock(mutex);
    overrides[std::string(name)] = value;
}

void resetEndpoints() {
    std::lock_guard lock(mutex);
    overrides.clear();
}

}  // namespace mirelda::net
