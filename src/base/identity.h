#pragma once

#include <string_view>

namespace mirelda::base {

inline constexpr std::string_view productName = "Mirelda";
inline constexpr std::string_view productVersion = "2.0.0";
inline constexpr std::string_view applicationId = "com.mirelda.desktop";
inline constexpr std::string_view productDescription =
    "Personal daily activity log: GitHub, GitLab, Jira and Teams on one timeline";

}  // namespace mirelda::base
