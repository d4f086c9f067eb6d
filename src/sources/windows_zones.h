#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace mirelda::sources {

// One row of the table from Windows time-zone names (as Outlook writes them in TZID parameters) to
// IANA zone names.
struct WindowsZone {
    std::string_view windowsName;
    std::string_view ianaName;
};

// The whole table, in its fixed order.
std::span<const WindowsZone> windowsZones();

// The IANA name for a Windows zone name, matched exactly (with case); none for any other text.
std::optional<std::string_view> ianaNameOfWindowsZone(std::string_view windowsName);

}  // namespace mirelda::sources
