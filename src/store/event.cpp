/*
 * Turns an event's stored JSON record into a parsed object on demand and picks push details out of
 * it. A RawJson starts with either a parsed object or plain text, and value() converts the text on
 * the first read, after which the object serves each later read. The push readers look into that
 * object, trying the push_data members before the payload ones.
 */
#include "store/event.h"

#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string_view>

#include "base/json_access.h"
#include "base/json_text.h"
#include "base/text.h"

namespace mirelda::store {

namespace {

using nlohmann::json;

// A number, or a text holding only a decimal number, truncated toward zero; 0 for anything else
// (including values no count could reach).
std::int64_t countOf(const json& value) {
    double number = 0;
    // Integers skip the double path, which would round values beyond 2^53.
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number()) {
        number = value.get<double>();
    } else if (value.is_string()) {
        auto text = base::trim(value.get_ref<const std::string&>());
        if (text.empty()) {
            return 0;
        }
        char* end = nullptr;
        number = std::strtod(text.c_str(), &end);
        // strtod stops at the first character it cannot read: "12.7" is used up and ends as 12,
        // while "12 commits" leaves a rest and gives 0.
        if (end != text.c_str() + text.size()) {
            return 0;
        }
    } else {
        return 0;
    }
    // Just under 2^63 (about 9.22e18), because casting a double outside the int64 range is
    // undefined.
    constexpr double limit = 9.0e18;
    if (!std::isfinite(number) || std::fabs(number) >= limit) {
        return 0;
    }
    return static_cast<std::int64_t>(std::trunc(number));
}

}  // namespace

RawJson::RawJson(nlohmann::json value) {
    parsed_ = value.is_object() ? std::move(value) : nlohmann::json::object();
}

RawJson RawJson::fromText(std::string text) {
    RawJson raw;
    raw.text_ = std::move(text);
    return raw;
}

const nlohmann::json& RawJson::value() const {
    if (!parsed_) {
        nlohmann::json parsed;
        try {
            // A default-constructed RawJson has empty text: it becomes a JSON null here and an
            // empty object below.
            parsed = text_.empty() ? nlohmann::json() : base::parseJson(text_);
        } catch (const base::JsonTooDeep&) {
            // Read like any other unreadable record: the views find none of its members.
        }
        parsed_ = parsed.is_object() ? std::move(parsed) : nlohmann::json::object();
        text_ = std::string();
    }
    return *parsed_;
}

std::ostream& operator<<(std::ostream& out, const RawJson& raw) {
    return out << raw.value();
}

std::optional<std::string> pushBranch(const Event& event) {
    if (event.type != "push") {
        return std::nullopt;
    }
    std::string branch;
    if (const json* ref = base::presentAt(event.raw, {"push_data", "ref"}); ref && ref->is_string()) {
        branch = ref->get<std::string>();
    } else if (const json* payloadRef = base::presentAt(event.raw, {"payload", "ref"});
               payloadRef && payloadRef->is_string()) {
        branch = payloadRef->get<std::string>();
        static constexpr std::string_view headsPrefix = "refs/heads/";
        // "refs/heads/feature/a" becomes "feature/a"; a ref without the prefix is kept whole.
        if (auto at = branch.find(headsPrefix); at != std::string::npos) {
            branch.erase(0, at + headsPrefix.size());
        }
    }
    if (branch.empty()) {
        return std::nullopt;
    }
    return branch;
}

std::int64_t pushCommitCount(const Event& event) {
    // Once commit_count is found it decides alone: an unusable value gives 0 and payload.size is
    // not tried.
    if (const json* count = base::presentAt(event.raw, {"push_data", "commit_count"})) {
        return countOf(*count);
    }
    if (const json* size = base::presentAt(event.raw, {"payload", "size"})) {
        return countOf(*size);
    }
    return 0;
}

}  // namespace mirelda::store
