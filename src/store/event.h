#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "app/clock.h"

namespace mirelda::store {

using app::Instant;

// One item as a collector yields it.
struct CollectedEvent {
    std::string source;
    std::string externalId;
    std::string type;
    Instant occurredAt{};
    std::optional<Instant> endedAt;
    std::string title;
    std::optional<std::string> project;
    std::optional<std::string> ref;
    std::optional<std::string> url;
    std::optional<std::string> detail;
    std::optional<nlohmann::json> raw;
};

// One row of `events` as the views read it.
struct Event {
    std::int64_t id = 0;
    std::string source;
    std::string externalId;
    std::string type;
    Instant occurredAt{};
    std::optional<Instant> endedAt;
    std::string title;
    std::optional<std::string> project;
    std::optional<std::string> ref;
    std::optional<std::string> url;
    std::optional<std::string> detail;
    nlohmann::json raw = nlohmann::json::object();
    bool highlighted = false;
};

}  // namespace mirelda::store
