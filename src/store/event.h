#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "base/clock.h"

namespace mirelda::store {

using base::Instant;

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

// The source's own record of a stored event, always a JSON object. It is kept as the stored text
// and parsed on first use: reading a day's rows is dominated by this parse otherwise, and most
// views never look past the columns. Not safe for a first read from two threads at once.
class RawJson {
  public:
    RawJson() = default;
    RawJson(nlohmann::json value);  // NOLINT(google-explicit-constructor): events are built from JSON
    // `raw = {{"payload", {...}}}` reads as the object it spells, as it does for a json.
    RawJson(nlohmann::json::initializer_list_t init) : RawJson(nlohmann::json(init)) {}
    // The stored text; anything but a JSON object reads as an empty object.
    static RawJson fromText(std::string text);

    const nlohmann::json& value() const;
    operator const nlohmann::json&() const { return value(); }  // NOLINT(google-explicit-constructor)
    const nlohmann::json* operator->() const { return &value(); }

    friend bool operator==(const RawJson& a, const nlohmann::json& b) { return a.value() == b; }
    friend std::ostream& operator<<(std::ostream& out, const RawJson& raw);

  private:
    mutable std::string text_;
    mutable std::optional<nlohmann::json> parsed_;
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
    RawJson raw;
    bool highlighted = false;
};

// The branch a push went to, from the service's own record: GitLab's push_data.ref when it is a text,
// else GitHub's payload.ref without its "refs/heads/" prefix. None for other events, for a record
// that names no branch, and for an empty name.
std::optional<std::string> pushBranch(const Event& event);
// Commits carried by a push (GitLab's push_data.commit_count, else GitHub's payload.size): a number,
// or a text holding only a decimal number, truncated toward zero; 0 when the record gives no usable
// number.
std::int64_t pushCommitCount(const Event& event);

// What the month's counts read of an event: who recorded it, its kind, and the title it is shown with.
struct EventTitle {
    std::string source;
    std::string type;
    std::string project;  // empty when the event has none
    std::string title;
};

}  // namespace mirelda::store
