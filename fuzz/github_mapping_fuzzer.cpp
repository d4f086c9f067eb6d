// One answer of GitHub read by the mappings: a page of the user's feed (a list) or of the commit
// search (an object with "items"). Each feed event is also completed with a pull request record and a
// commit count, as the collector does after reading them. Failures with a message are expected.
#include <stdexcept>
#include <string>

#include "base/json_access.h"
#include "base/json_text.h"
#include "base/time.h"
#include "fuzz_input.h"
#include "sources/github_mapping.h"

using namespace mirelda;
using nlohmann::json;

namespace {

const sources::TicketRefs refs("QWTR, ops");
constexpr std::string_view webBase = "https://github.example";

void mapFeedEvent(const json& feedEvent) {
    auto at = base::parseInstant(base::textAt(feedEvent, {"created_at"}).value_or(""));
    json complete = feedEvent;
    if (sources::githubPullRequestToRead(feedEvent)) {
        // The record of the pull request is whatever the answer says under "pull_request_record".
        sources::githubCompletePullRequest(complete, base::objectAt(feedEvent, {"pull_request_record"}));
    }
    if (sources::githubPushToCount(feedEvent)) {
        sources::githubSetPushCommitCount(complete, 3);
    }
    (void)sources::githubBranchOf(base::textAt(feedEvent, {"payload", "ref"}).value_or(""));
    (void)sources::githubFeedEvent(complete, at, refs, webBase);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        json answer = base::parseJson(fuzz::inputText(data, size));
        if (answer.is_array()) {
            for (const auto& feedEvent : answer) {
                try {
                    mapFeedEvent(feedEvent);
                } catch (const std::runtime_error&) {
                }
            }
        } else if (answer.is_object()) {
            const json& items = base::arrayAt(answer, {"items"});
            std::vector<json> found(items.begin(), items.end());
            for (const auto& item : sources::githubCommitHomes(found, "octo-user")) {
                try {
                    (void)sources::githubCommitEvent(item, refs);
                } catch (const std::runtime_error&) {
                }
            }
        }
    } catch (const std::runtime_error&) {
    }
    return 0;
}
