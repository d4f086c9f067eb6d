// One page of Jira's issue search mapped to the events of one week made by one account. Failures
// with a message (an unreadable timestamp) are expected.
#include <stdexcept>
#include <string>

#include "base/json_text.h"
#include "base/time.h"
#include "fuzz_input.h"
#include "sources/jira_source.h"

using namespace mirelda;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const base::Instant weekStart = base::fromDbTime("2024-11-04 00:00:00");
    static const base::Instant weekEnd = base::fromDbTime("2024-11-11 00:00:00");
    try {
        auto answer = base::parseJson(fuzz::inputText(data, size));
        sources::jiraAnswerEvents(answer, "https://jira.example", "acc-me", weekStart, weekEnd,
                                  [](store::CollectedEvent) {});
    } catch (const std::runtime_error&) {
    }
    return 0;
}
