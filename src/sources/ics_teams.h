#pragma once

#include <optional>
#include <string>

#include "sources/ics_feed.h"

namespace mirelda::sources {

// Teams for work and Teams for personal use, as their join links name them.
inline constexpr std::string_view teamsWorkHost = "teams.microsoft.com";
inline constexpr std::string_view teamsPersonalHost = "teams.live.com";

// The occurrence's location and description mention "Microsoft Teams" or hold a Teams join link
// (any letter case).
bool isTeamsMeeting(const Occurrence& occurrence);

// The first https Teams join link in the description, then the location; none when there is none.
std::optional<std::string> teamsJoinUrl(const Occurrence& occurrence);

}  // namespace mirelda::sources
