#include "sources/left_out_note.h"

namespace mirelda::sources {

namespace {

// Named in the run's line up to this many; the rest are counted.
constexpr std::size_t namedItems = 3;

}  // namespace

std::string leftOutNote(std::string_view heading, const std::vector<LeftOut>& items) {
    if (items.empty()) {
        return "";
    }
    std::string note = std::to_string(items.size()) + " " + std::string(heading) + ": ";
    for (std::size_t i = 0; i < items.size() && i < namedItems; ++i) {
        note += (i == 0 ? "" : "; ") + items[i].what + " (" + items[i].why + ")";
    }
    if (items.size() > namedItems) {
        note += "; and " + std::to_string(items.size() - namedItems) + " more";
    }
    return note;
}

}  // namespace mirelda::sources
