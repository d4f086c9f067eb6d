// One page of Microsoft Graph's calendar view mapped to meetings. Failures with a message are
// expected.
#include <stdexcept>

#include "base/json_access.h"
#include "base/json_text.h"
#include "fuzz_input.h"
#include "sources/graph_calendar_source.h"

using namespace mirelda;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const sources::TicketRefs refs("QWTR, ops");
    try {
        auto page = base::parseJson(fuzz::inputText(data, size));
        for (const auto& item : base::arrayAt(page, {"value"})) {
            try {
                (void)sources::graphMeetingEvent(item, &refs);
            } catch (const std::runtime_error&) {
            }
        }
        (void)base::textAt(page, {"@odata.nextLink"});
    } catch (const std::runtime_error&) {
    }
    return 0;
}
