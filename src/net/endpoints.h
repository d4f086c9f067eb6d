#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mirelda::net {

// Addresses of the fixed public services. Each can be replaced with the global option
// --endpoint NAME=URL (tests point them at stand-ins; a company server can stand in for GitHub).
inline constexpr std::string_view githubApiEndpoint = "github-api";
inline constexpr std::string_view githubWebEndpoint = "github-web";
inline constexpr std::string_view microsoftLoginEndpoint = "microsoft-login";
inline constexpr std::string_view graphEndpoint = "graph";

std::vector<std::string> endpointNames();
// The address for that name, without a trailing slash.
std::string endpointUrl(std::string_view name);
// Fails with a UsageError for an unknown name or an address that is not http(s).
void setEndpoint(std::string_view name, std::string_view url);
void resetEndpoints();

}  // namespace mirelda::net
