// One answer of GitLab read by the mappings: a page of the user's events, each also read as a note
// of a merge request (GitLab's notes and events share the members the mapping looks at), with the
// project record the event carries under "project_record". Failures with a message are expected.
#include <stdexcept>
#include <string>

#include "base/json_access.h"
#include "base/json_text.h"
#include "base/time.h"
#include "fuzz_input.h"
#include "sources/gitlab_mapping.h"

using namespace mirelda;
using nlohmann::json;

namespace {

const sources::TicketRefs refs("QWTR, ops");

void mapItem(const json& item) {
    auto at = base::parseInstant(base::textAt(item, {"created_at"}).value_or(""));
    const json& project = base::objectAt(item, {"project_record"});
    (void)sources::gitlabAction(base::textAt(item, {"action_name"}).value_or(""));
    auto reviewed = sources::gitlabReviewedMergeRequest(item);
    (void)sources::gitlabEvent(item, at, project, refs);
    if (auto verdict = sources::gitlabReviewVerdict(base::textAt(item, {"body"}).value_or(""))) {
        (void)sources::gitlabReviewEvent(item, at, *verdict, reviewed.value_or("7"),
                                         base::textAt(item, {"target_title"}).value_or(""), project, refs);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        json answer = base::parseJson(fuzz::inputText(data, size));
        if (!answer.is_array()) {
            return 0;
        }
        for (const auto& item : answer) {
            try {
                mapItem(item);
            } catch (const std::runtime_error&) {
            }
        }
    } catch (const std::runtime_error&) {
    }
    return 0;
}
