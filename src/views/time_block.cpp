/*
 * Builds the data of one day's time block and reads a time typed by the user. The two functions
 * share no state: buildTimeBlock takes its lines from dayTimesheet and adds them up, and
 * parseTimeText turns text into minutes or none.
 */
#include "views/time_block.h"

#include <algorithm>

namespace mirelda::views {

TimeBlock buildTimeBlock(const std::vector<store::Event>& events, base::Instant dayStart,
                         base::Instant dayEnd, base::Zone zone, const store::TicketTitleMap& titles,
                         const std::vector<store::TimeCorrection>& corrections,
                         const standup::TimeRule& rule) {
    TimeBlock block{.day = base::formatDay(dayStart, zone),
                    .rule = rule,
                    .lines = dayTimesheet(events, dayStart, dayEnd, zone, titles, corrections, rule),
                    .total = 0};
    for (const auto& line : block.lines) {
        block.total += line.minutes;
    }
    return block;
}

// Blanks go and capitals become small first, so "1 H 30" is read as "1h30": 1 is taken off, then
// h, then 30, giving 1 * 60 + 30 = 90. Text left over gives none.
std::optional<std::int64_t> parseTimeText(std::string_view text) {
    std::string compact;
    for (char c : text) {
        if (c != ' ' && c != '\t') {
            compact += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
    }
    // The number at the front of `rest`, taken off it; none when it does not start with a digit.
    auto number = [](std::string_view& rest) -> std::optional<std::int64_t> {
        std::size_t length = 0;
        // Five digits at most keep stoll far from overflow; a sixth gives none instead of being
        // left for the next step.
        while (length < rest.size() && length < 5 && rest[length] >= '0' && rest[length] <= '9') {
            ++length;
        }
        if (length == 0 || (length < rest.size() && rest[length] >= '0' && rest[length] <= '9')) {
            return std::nullopt;
        }
        std::int64_t value = std::stoll(std::string(rest.substr(0, length)));
        rest.remove_prefix(length);
        return value;
    };
    std::string_view rest = compact;
    auto first = number(rest);
    if (!first) {
        return std::nullopt;
    }
    std::optional<std::int64_t> minutes;
    if (rest.empty() || rest == "min" || rest == "m") {
        minutes = *first;
    } else if (rest.front() == ':' || rest.front() == 'h') {
        bool colon = rest.front() == ':';
        rest.remove_prefix(1);
        // "2h" alone is 120 minutes, while "2:" has no minutes to read and gives none.
        if (rest.empty() && !colon) {
            minutes = *first * 60;
        } else {
            std::size_t before = rest.size();
            auto extra = number(rest);
            // "1:05", never "1:5"; "1h5" reads plainly enough.
            bool shaped = colon ? before - rest.size() == 2 && rest.empty() : rest.empty() || rest == "min";
            if (extra && *extra < 60 && shaped) {
                minutes = *first * 60 + *extra;
            }
        }
    }
    // The limit is tested on the final minutes, so "25h" fails as 1500 just as a plain "1500"
    // does.
    if (!minutes || *minutes > store::maxCorrectionMinutes) {
        return std::nullopt;
    }
    return minutes;
}

}  // namespace mirelda::views
