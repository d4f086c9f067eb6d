#pragma once

#include <string>
#include <string_view>
#include <vector>

// The phrase of a run's line that says what a collector left out of what the service gave.
namespace mirelda::sources {

// One thing left out, and why: "the event "A"", "its DTEND could not be read".
struct LeftOut {
    std::string what;
    std::string why;
};

// "{count} {heading}: {what} ({why}); ...", naming the first three and counting the rest ("; and 2
// more"); empty when nothing was left out.
std::string leftOutNote(std::string_view heading, const std::vector<LeftOut>& items);

}  // namespace mirelda::sources
