#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/stand_in_server.h"

// Answers of GitHub's REST API as a stand-in GitHub gives them.
namespace mirelda::testing::github {

// The commit search over the span of days its query names (author-date:FROM..TO): `perDay` commits
// on each day of it, `minutesApart` minutes apart from midnight UTC, each with `message(n)` (n is
// the commit's number within its day), in pages of 100. The same query always finds the same
// commits, so that repeated collections store each once.
Reply commitSearch(const RecordedRequest& request, int perDay, int minutesApart,
                   const std::function<std::string(int)>& message);

// The reply as a GitHub Enterprise Server gives it: the same JSON, with the server's version header.
Reply enterprise(Reply reply);

// The arguments of `mirelda collect` over `days` days from `firstDay` (yyyy-MM-dd), with the config
// folder `config` and GitHub's API at `githubUrl`.
std::vector<std::string> collectDaysArgs(const std::filesystem::path& config, const std::string& githubUrl,
                                         const std::string& firstDay, int days);

}  // namespace mirelda::testing::github
