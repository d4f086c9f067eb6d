#pragma once

#include <string_view>

// The version comes from the build (CMake's project version), nowhere else.
#ifndef MIRELDA_VERSION
#error "MIRELDA_VERSION must be defined by the build"
#endif

namespace mirelda::base {

#define MIRELDA_PRODUCT_NAME "Mirelda"

inline constexpr std::string_view productName = MIRELDA_PRODUCT_NAME;
inline constexpr std::string_view productVersion = MIRELDA_VERSION;
inline constexpr std::string_view applicationId = "com.mirelda.desktop";
inline constexpr std::string_view productDescription =
    "Personal daily activity log: GitHub, GitLab, Jira and Teams on one timeline";

}  // namespace mirelda::base
