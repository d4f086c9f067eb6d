#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "base/time.h"

namespace mirelda::sources {

// One row of the table from Windows time-zone names (as Outlook writes them in TZID parameters) to
// IANA zone names.
struct WindowsZone {
    std::string_view windowsName;
    std::string_view ianaName;
};

// The place names of a Windows zone's display name, after its offset, and the zone's Windows name.
struct WindowsZoneName {
    std::string_view places;
    std::string_view windowsName;
};

// The offset that starts a display name: "(UTC-05:00)", "(UTC)", "(GMT+01:00)", "GMT +0100", in
// any case.
struct DisplayOffset {
    std::chrono::minutes offset{0};
    // How many characters of the name it takes.
    std::size_t length = 0;
};

// The whole table, in its fixed order.
std::span<const WindowsZone> windowsZones();

// The IANA name for a Windows zone name, matched exactly (with case); none for any other text.
std::optional<std::string_view> ianaNameOfWindowsZone(std::string_view windowsName);

// Every known place name of a display name.
std::span<const WindowsZoneName> windowsZoneDisplayNames();

// The Windows name of a zone given by its display name ("(UTC+01:00) Brussels, Copenhagen, Madrid,
// Paris"), matched on the place names as they are spelled in feeds: in any case, with "and" for "&"
// and blanks added or left out beside punctuation; none for any other text.
std::optional<std::string_view> windowsZoneOfDisplayName(std::string_view displayName);

// The IANA zone a zone's name stands for: a Windows zone name of the table (matched with case), a
// display name of one, or an IANA name holding "/"; none for any other text.
std::optional<base::Zone> ianaZoneOf(std::string_view name);

// The offset a display name starts with; none when it starts with none.
std::optional<DisplayOffset> displayOffset(std::string_view displayName);

}  // namespace mirelda::sources
