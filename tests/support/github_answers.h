#pragma once

#include <functional>
#include <string>

#include "support/stand_in_server.h"

// Answers of GitHub's REST API as a stand-in GitHub gives them.
namespace mirelda::testing::github {

// The commit search over the span of days its query names (author-date:FROM..TO): `perDay` commits
// on each day of it, `minutesApart` minutes apart from midnight UTC, each with `message(n)` (n is
// the commit's number within its day), in pages of 100. The same query always finds the same
// commits, so that repeated collections store each once.
Reply commitSearch(const RecordedRequest& request, int perDay, int minutesApart,
                   const std::function<std::string(int)>& message);

}  // namespace mirelda::testing::github
