#include "store/event.h"

#include <ostream>

namespace mirelda::store {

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
        auto parsed = text_.empty() ? nlohmann::json() : nlohmann::json::parse(text_, nullptr, false);
        parsed_ = parsed.is_object() ? std::move(parsed) : nlohmann::json::object();
        text_ = std::string();
    }
    return *parsed_;
}

std::ostream& operator<<(std::ostream& out, const RawJson& raw) {
    return out << raw.value();
}

}  // namespace mirelda::store
