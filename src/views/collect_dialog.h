#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelda::views {

// The days the collect dialog hands to the collection run, "yyyy-MM-dd" in the configured zone:
// `date` alone for one day, `from` and `to` for a range.
struct CollectDays {
    std::optional<std::string> date;
    std::optional<std::string> from;
    std::optional<std::string> to;

    bool operator==(const CollectDays&) const = default;
};

// The dialog's checks of the picked days against today, one message per problem, in the order
// they are shown. `to` is empty when no range is picked. Days compare as "yyyy-MM-dd" texts.
std::vector<std::string> checkCollectDays(std::string_view from, std::string_view to, std::string_view today);

// "Collecting 2025-03-03…" or "Collecting 2025-03-03 to 2025-03-07…".
std::string collectingText(std::string_view from, std::string_view to);

// One day when the last day is empty or the same as the first, else the range.
CollectDays collectDays(std::string_view from, std::string_view to);

// The dialog's form, inserted once into the start page's `collect-dialog` so that the range check
// box keeps its state between openings.
std::string renderCollectForm();

}  // namespace mirelda::views
