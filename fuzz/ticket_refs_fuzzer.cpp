// The ticket-key recogniser: the first line is the `jira.project_keys` setting, the rest the text
// searched (also split in two at its middle, as a title and a detail).
#include <optional>
#include <stdexcept>
#include <string_view>

#include "fuzz_input.h"
#include "sources/ticket_refs.h"

using namespace mirelda;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::inputText(data, size);
    auto lineEnd = input.find('\n');
    std::string_view keys = input.substr(0, lineEnd);
    std::string_view text =
        lineEnd == std::string_view::npos ? std::string_view{} : input.substr(lineEnd + 1);
    try {
        const sources::TicketRefs refs(keys);
        (void)refs.findIn(text);
        auto half = text.size() / 2;
        (void)refs.find({std::nullopt, text.substr(0, half), text.substr(half)});
    } catch (const std::runtime_error&) {
    }
    return 0;
}
