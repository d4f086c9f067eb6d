#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelda::sources {

// Finds the first ticket key of the configured Jira projects ("QWTR-12") in free text.
// Built from the `jira.project_keys` setting; immutable afterwards, so collectors can share it.
class TicketRefs {
  public:
    // `projectKeys`: the keys separated by commas, as the setting writes them.
    explicit TicketRefs(std::string_view projectKeys);
    // The keys as the settings read them (Settings::projectKeys).
    explicit TicketRefs(std::vector<std::string> projectKeys);

    // Looks at the texts in order, skipping absent ones, and returns the reference that starts first
    // in the first text holding one, upper-cased. None when no text holds one or no key is set.
    std::optional<std::string> find(std::initializer_list<std::optional<std::string_view>> texts) const;
    std::optional<std::string> findIn(std::string_view text) const;

    const std::vector<std::string>& keys() const { return keys_; }

  private:
    std::optional<std::string> matchAt(std::string_view text, std::size_t at) const;

    std::vector<std::string> keys_;
};

}  // namespace mirelda::sources
