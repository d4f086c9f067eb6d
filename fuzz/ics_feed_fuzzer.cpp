// A downloaded calendar feed read as a collection run reads it: parsed, its series expanded up to the
// window's end under the feed-wide limits, and the Teams meetings of one week turned into events.
// Failures the reader reports with a message are expected; anything else is a fault.
#include <memory>
#include <stdexcept>
#include <string>

#include "base/time.h"
#include "fuzz_input.h"
#include "sources/ics_calendar_source.h"

using namespace mirelda;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto refs = std::make_shared<const sources::TicketRefs>("QWTR, ops");
    static const base::Instant weekStart = base::fromDbTime("2024-11-04 00:00:00");
    static const base::Instant weekEnd = base::fromDbTime("2024-11-11 00:00:00");

    const std::string text(fuzz::inputText(data, size));
    sources::IcsCalendarSource source(
        "webcal://calendar.example/feed.ics", refs,
        [&text](const std::string&, std::stop_token) { return text; }, "Europe/Paris");
    try {
        source.collect(weekStart, weekEnd, [](store::CollectedEvent) {}, {});
        (void)source.note();
    } catch (const std::runtime_error&) {
    }
    return 0;
}
