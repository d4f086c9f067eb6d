/*
 * Turns the zone names that Windows and Outlook write into IANA zones through two constant tables:
 * Windows name to IANA name, and display place names to Windows name. A display name first loses
 * its offset prefix, then its places are brought into a common spelling and looked up, and the
 * Windows name found goes through the first table. A plain Windows name goes straight to that
 * table, and a name with a slash is tried as an IANA name last. The lookup maps are built on first
 * use and only read afterwards. A name that fits nowhere gives an empty result.
 */
#include "sources/windows_zones.h"

#include <array>
#include <string>
#include <unordered_map>

#include "base/text.h"

namespace mirelda::sources {

namespace {

// Several Windows names may share one IANA name, as "UTC" and "Coordinated Universal Time" share
// Etc/UTC. The Etc zones count their sign the other way round, so "UTC-11" belongs to "Etc/GMT+11"
// and "UTC+13" to "Etc/GMT-13". The array length is written out by hand: more rows than it says do
// not compile, while fewer leave empty rows at the end, which windowsZones() and the index would
// then include. Change the number together with the rows.
constexpr std::array<WindowsZone, 140> table = {{
    {"Dateline Standard Time", "Etc/GMT+12"},
    {"UTC-11", "Etc/GMT+11"},
    {"Aleutian Standard Time", "America/Adak"},
    {"Hawaiian Standard Time", "Pacific/Honolulu"},
    {"Marquesas Standard Time", "Pacific/Marquesas"},
    {"Alaskan Standard Time", "America/Anchorage"},
    {"UTC-09", "Etc/GMT+9"},
    {"Pacific Standard Time (Mexico)", "America/Tijuana"},
    {"UTC-08", "Etc/GMT+8"},
    {"Pacific Standard Time", "America/Los_Angeles"},
    {"US Mountain Standard Time", "America/Phoenix"},
    {"Mountain Standard Time (Mexico)", "America/Mazatlan"},
    {"Mountain Standard Time", "America/Denver"},
    {"Yukon Standard Time", "America/Whitehorse"},
    {"Central America Standard Time", "America/Guatemala"},
    {"Central Standard Time", "America/Chicago"},
    {"Easter Island Standard Time", "Pacific/Easter"},
    {"Central Standard Time (Mexico)", "America/Mexico_City"},
    {"Canada Central Standard Time", "America/Regina"},
    {"SA Pacific Standard Time", "America/Bogota"},
    {"Eastern Standard Time (Mexico)", "America/Cancun"},
    {"Eastern Standard Time", "America/New_York"},
    {"Haiti Standard Time", "America/Port-au-Prince"},
    {"Cuba Standard Time", "America/Havana"},
    {"US Eastern Standard Time", "America/Indiana/Indianapolis"},
    {"Turks And Caicos Standard Time", "America/Grand_Turk"},
    {"Paraguay Standard Time", "America/Asuncion"},
    {"Atlantic Standard Time", "America/Halifax"},
    {"Venezuela Standard Time", "America/Caracas"},
    {"Central Brazilian Standard Time", "America/Cuiaba"},
    {"SA Western Standard Time", "America/La_Paz"},
    {"Pacific SA Standard Time", "America/Santiago"},
    {"Newfoundland Standard Time", "America/St_Johns"},
    {"Tocantins Standard Time", "America/Araguaina"},
    {"E. South America Standard Time", "America/Sao_Paulo"},
    {"SA Eastern Standard Time", "America/Cayenne"},
    {"Argentina Standard Time", "America/Argentina/Buenos_Aires"},
    {"Greenland Standard Time", "America/Nuuk"},
    {"Montevideo Standard Time", "America/Montevideo"},
    {"Magallanes Standard Time", "America/Punta_Arenas"},
    {"Saint Pierre Standard Time", "America/Miquelon"},
    {"Bahia Standard Time", "America/Bahia"},
    {"UTC-02", "Etc/GMT+2"},
    {"Azores Standard Time", "Atlantic/Azores"},
    {"Cape Verde Standard Time", "Atlantic/Cape_Verde"},
    {"UTC", "Etc/UTC"},
    {"Coordinated Universal Time", "Etc/UTC"},
    {"GMT Standard Time", "Europe/London"},
    {"Greenwich Standard Time", "Atlantic/Reykjavik"},
    {"Sao Tome Standard Time", "Africa/Sao_Tome"},
    {"Morocco Standard Time", "Africa/Casablanca"},
    {"W. Europe Standard Time", "Europe/Berlin"},
    {"Central Europe Standard Time", "Europe/Budapest"},
    {"Romance Standard Time", "Europe/Paris"},
    {"Central European Standard Time", "Europe/Warsaw"},
    {"W. Central Africa Standard Time", "Africa/Lagos"},
    {"Jordan Standard Time", "Asia/Amman"},
    {"GTB Standard Time", "Europe/Bucharest"},
    {"Middle East Standard Time", "Asia/Beirut"},
    {"Egypt Standard Time", "Africa/Cairo"},
    {"E. Europe Standard Time", "Europe/Chisinau"},
    {"Syria Standard Time", "Asia/Damascus"},
    {"West Bank Standard Time", "Asia/Hebron"},
    {"South Africa Standard Time", "Africa/Johannesburg"},
    {"FLE Standard Time", "Europe/Kiev"},
    {"Israel Standard Time", "Asia/Jerusalem"},
    {"South Sudan Standard Time", "Africa/Juba"},
    {"Kaliningrad Standard Time", "Europe/Kaliningrad"},
    {"Sudan Standard Time", "Africa/Khartoum"},
    {"Libya Standard Time", "Africa/Tripoli"},
    {"Namibia Standard Time", "Africa/Windhoek"},
    {"Arabic Standard Time", "Asia/Baghdad"},
    {"Turkey Standard Time", "Europe/Istanbul"},
    {"Arab Standard Time", "Asia/Riyadh"},
    {"Belarus Standard Time", "Europe/Minsk"},
    {"Russian Standard Time", "Europe/Moscow"},
    {"E. Africa Standard Time", "Africa/Nairobi"},
    {"Volgograd Standard Time", "Europe/Volgograd"},
    {"Iran Standard Time", "Asia/Tehran"},
    {"Arabian Standard Time", "Asia/Dubai"},
    {"Astrakhan Standard Time", "Europe/Astrakhan"},
    {"Azerbaijan Standard Time", "Asia/Baku"},
    {"Russia Time Zone 3", "Europe/Samara"},
    {"Mauritius Standard Time", "Indian/Mauritius"},
    {"Saratov Standard Time", "Europe/Saratov"},
    {"Georgian Standard Time", "Asia/Tbilisi"},
    {"Caucasus Standard Time", "Asia/Yerevan"},
    {"Afghanistan Standard Time", "Asia/Kabul"},
    {"West Asia Standard Time", "Asia/Tashkent"},
    {"Ekaterinburg Standard Time", "Asia/Yekaterinburg"},
    {"Pakistan Standard Time", "Asia/Karachi"},
    {"Qyzylorda Standard Time", "Asia/Qyzylorda"},
    {"India Standard Time", "Asia/Kolkata"},
    {"Sri Lanka Standard Time", "Asia/Colombo"},
    {"Nepal Standard Time", "Asia/Kathmandu"},
    {"Central Asia Standard Time", "Asia/Bishkek"},
    {"Bangladesh Standard Time", "Asia/Dhaka"},
    {"Omsk Standard Time", "Asia/Omsk"},
    {"Myanmar Standard Time", "Asia/Yangon"},
    {"SE Asia Standard Time", "Asia/Bangkok"},
    {"Altai Standard Time", "Asia/Barnaul"},
    {"W. Mongolia Standard Time", "Asia/Hovd"},
    {"North Asia Standard Time", "Asia/Krasnoyarsk"},
    {"N. Central Asia Standard Time", "Asia/Novosibirsk"},
    {"Tomsk Standard Time", "Asia/Tomsk"},
    {"China Standard Time", "Asia/Shanghai"},
    {"North Asia East Standard Time", "Asia/Irkutsk"},
    {"Singapore Standard Time", "Asia/Singapore"},
    {"W. Australia Standard Time", "Australia/Perth"},
    {"Taipei Standard Time", "Asia/Taipei"},
    {"Ulaanbaatar Standard Time", "Asia/Ulaanbaatar"},
    {"Aus Central W. Standard Time", "Australia/Eucla"},
    {"Transbaikal Standard Time", "Asia/Chita"},
    {"Tokyo Standard Time", "Asia/Tokyo"},
    {"North Korea Standard Time", "Asia/Pyongyang"},
    {"Korea Standard Time", "Asia/Seoul"},
    {"Yakutsk Standard Time", "Asia/Yakutsk"},
    {"Cen. Australia Standard Time", "Australia/Adelaide"},
    {"AUS Central Standard Time", "Australia/Darwin"},
    {"E. Australia Standard Time", "Australia/Brisbane"},
    {"AUS Eastern Standard Time", "Australia/Sydney"},
    {"West Pacific Standard Time", "Pacific/Port_Moresby"},
    {"Tasmania Standard Time", "Australia/Hobart"},
    {"Vladivostok Standard Time", "Asia/Vladivostok"},
    {"Lord Howe Standard Time", "Australia/Lord_Howe"},
    {"Bougainville Standard Time", "Pacific/Bougainville"},
    {"Russia Time Zone 10", "Asia/Srednekolymsk"},
    {"Magadan Standard Time", "Asia/Magadan"},
    {"Norfolk Standard Time", "Pacific/Norfolk"},
    {"Sakhalin Standard Time", "Asia/Sakhalin"},
    {"Central Pacific Standard Time", "Pacific/Guadalcanal"},
    {"Russia Time Zone 11", "Asia/Kamchatka"},
    {"New Zealand Standard Time", "Pacific/Auckland"},
    {"UTC+12", "Etc/GMT-12"},
    {"Fiji Standard Time", "Pacific/Fiji"},
    {"Chatham Islands Standard Time", "Pacific/Chatham"},
    {"UTC+13", "Etc/GMT-13"},
    {"Tonga Standard Time", "Pacific/Tongatapu"},
    {"Samoa Standard Time", "Pacific/Apia"},
    {"Line Islands Standard Time", "Pacific/Kiritimati"},
}};

// The place names of the Windows zones as their display names give them after the offset
// ("(UTC-05:00) Eastern Time (US & Canada)"), which Outlook writes as a TZID without a definition.
// The offset is left out of the key: it follows the zone's standard time, which countries change,
// and older exports write "GMT" for "UTC". Earlier spellings of a name are rows of their own.
constexpr std::array<WindowsZoneName, 145> displayNames = {{
    {"International Date Line West", "Dateline Standard Time"},
    {"Coordinated Universal Time-11", "UTC-11"},
    {"Aleutian Islands", "Aleutian Standard Time"},
    {"Hawaii", "Hawaiian Standard Time"},
    {"Marquesas Islands", "Marquesas Standard Time"},
    {"Alaska", "Alaskan Standard Time"},
    {"Coordinated Universal Time-09", "UTC-09"},
    {"Baja California", "Pacific Standard Time (Mexico)"},
    {"Coordinated Universal Time-08", "UTC-08"},
    {"Pacific Time (US & Canada)", "Pacific Standard Time"},
    {"Arizona", "US Mountain Standard Time"},
    {"La Paz, Mazatlan", "Mountain Standard Time (Mexico)"},
    {"Chihuahua, La Paz, Mazatlan", "Mountain Standard Time (Mexico)"},
    {"Mountain Time (US & Canada)", "Mountain Standard Time"},
    {"Yukon", "Yukon Standard Time"},
    {"Central America", "Central America Standard Time"},
    {"Central Time (US & Canada)", "Central Standard Time"},
    {"Easter Island", "Easter Island Standard Time"},
    {"Guadalajara, Mexico City, Monterrey", "Central Standard Time (Mexico)"},
    {"Saskatchewan", "Canada Central Standard Time"},
    {"Bogota, Lima, Quito, Rio Branco", "SA Pacific Standard Time"},
    {"Bogota, Lima, Quito", "SA Pacific Standard Time"},
    {"Chetumal", "Eastern Standard Time (Mexico)"},
    {"Eastern Time (US & Canada)", "Eastern Standard Time"},
    {"Haiti", "Haiti Standard Time"},
    {"Havana", "Cuba Standard Time"},
    {"Indiana (East)", "US Eastern Standard Time"},
    {"Turks and Caicos", "Turks And Caicos Standard Time"},
    {"Asuncion", "Paraguay Standard Time"},
    {"Atlantic Time (Canada)", "Atlantic Standard Time"},
    {"Caracas", "Venezuela Standard Time"},
    {"Cuiaba", "Central Brazilian Standard Time"},
    {"Georgetown, La Paz, Manaus, San Juan", "SA Western Standard Time"},
    {"Santiago", "Pacific SA Standard Time"},
    {"Newfoundland", "Newfoundland Standard Time"},
    {"Araguaina", "Tocantins Standard Time"},
    {"Brasilia", "E. South America Standard Time"},
    {"Cayenne, Fortaleza", "SA Eastern Standard Time"},
    {"City of Buenos Aires", "Argentina Standard Time"},
    {"Buenos Aires", "Argentina Standard Time"},
    {"Greenland", "Greenland Standard Time"},
    {"Montevideo", "Montevideo Standard Time"},
    {"Punta Arenas", "Magallanes Standard Time"},
    {"Saint Pierre and Miquelon", "Saint Pierre Standard Time"},
    {"Salvador", "Bahia Standard Time"},
    {"Coordinated Universal Time-02", "UTC-02"},
    {"Azores", "Azores Standard Time"},
    {"Cabo Verde Is.", "Cape Verde Standard Time"},
    {"Cape Verde Is.", "Cape Verde Standard Time"},
    {"Coordinated Universal Time", "UTC"},
    {"Dublin, Edinburgh, Lisbon, London", "GMT Standard Time"},
    {"Monrovia, Reykjavik", "Greenwich Standard Time"},
    {"Sao Tome", "Sao Tome Standard Time"},
    {"Casablanca", "Morocco Standard Time"},
    {"Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna", "W. Europe Standard Time"},
    {"Belgrade, Bratislava, Budapest, Ljubljana, Prague", "Central Europe Standard Time"},
    {"Brussels, Copenhagen, Madrid, Paris", "Romance Standard Time"},
    {"Sarajevo, Skopje, Warsaw, Zagreb", "Central European Standard Time"},
    {"West Central Africa", "W. Central Africa Standard Time"},
    {"Amman", "Jordan Standard Time"},
    {"Athens, Bucharest", "GTB Standard Time"},
    {"Beirut", "Middle East Standard Time"},
    {"Cairo", "Egypt Standard Time"},
    {"Chisinau", "E. Europe Standard Time"},
    {"Damascus", "Syria Standard Time"},
    {"Gaza, Hebron", "West Bank Standard Time"},
    {"Harare, Pretoria", "South Africa Standard Time"},
    {"Helsinki, Kyiv, Riga, Sofia, Tallinn, Vilnius", "FLE Standard Time"},
    {"Helsinki, Kiev, Riga, Sofia, Tallinn, Vilnius", "FLE Standard Time"},
    {"Jerusalem", "Israel Standard Time"},
    {"Juba", "South Sudan Standard Time"},
    {"Kaliningrad", "Kaliningrad Standard Time"},
    {"Khartoum", "Sudan Standard Time"},
    {"Tripoli", "Libya Standard Time"},
    {"Windhoek", "Namibia Standard Time"},
    {"Baghdad", "Arabic Standard Time"},
    {"Istanbul", "Turkey Standard Time"},
    {"Kuwait, Riyadh", "Arab Standard Time"},
    {"Minsk", "Belarus Standard Time"},
    {"Moscow, St. Petersburg", "Russian Standard Time"},
    {"Moscow, St. Petersburg, Volgograd", "Russian Standard Time"},
    {"Nairobi", "E. Africa Standard Time"},
    {"Volgograd", "Volgograd Standard Time"},
    {"Tehran", "Iran Standard Time"},
    {"Abu Dhabi, Muscat", "Arabian Standard Time"},
    {"Astrakhan, Ulyanovsk", "Astrakhan Standard Time"},
    {"Baku", "Azerbaijan Standard Time"},
    {"Izhevsk, Samara", "Russia Time Zone 3"},
    {"Port Louis", "Mauritius Standard Time"},
    {"Saratov", "Saratov Standard Time"},
    {"Tbilisi", "Georgian Standard Time"},
    {"Yerevan", "Caucasus Standard Time"},
    {"Kabul", "Afghanistan Standard Time"},
    {"Ashgabat, Tashkent", "West Asia Standard Time"},
    {"Ekaterinburg", "Ekaterinburg Standard Time"},
    {"Islamabad, Karachi", "Pakistan Standard Time"},
    {"Qyzylorda", "Qyzylorda Standard Time"},
    {"Chennai, Kolkata, Mumbai, New Delhi", "India Standard Time"},
    {"Sri Jayawardenepura", "Sri Lanka Standard Time"},
    {"Kathmandu", "Nepal Standard Time"},
    {"Astana", "Central Asia Standard Time"},
    {"Dhaka", "Bangladesh Standard Time"},
    {"Omsk", "Omsk Standard Time"},
    {"Yangon (Rangoon)", "Myanmar Standard Time"},
    {"Bangkok, Hanoi, Jakarta", "SE Asia Standard Time"},
    {"Barnaul, Gorno-Altaysk", "Altai Standard Time"},
    {"Hovd", "W. Mongolia Standard Time"},
    {"Krasnoyarsk", "North Asia Standard Time"},
    {"Novosibirsk", "N. Central Asia Standard Time"},
    {"Tomsk", "Tomsk Standard Time"},
    {"Beijing, Chongqing, Hong Kong, Urumqi", "China Standard Time"},
    {"Irkutsk", "North Asia East Standard Time"},
    {"Kuala Lumpur, Singapore", "Singapore Standard Time"},
    {"Perth", "W. Australia Standard Time"},
    {"Taipei", "Taipei Standard Time"},
    {"Ulaanbaatar", "Ulaanbaatar Standard Time"},
    {"Eucla", "Aus Central W. Standard Time"},
    {"Chita", "Transbaikal Standard Time"},
    {"Osaka, Sapporo, Tokyo", "Tokyo Standard Time"},
    {"Pyongyang", "North Korea Standard Time"},
    {"Seoul", "Korea Standard Time"},
    {"Yakutsk", "Yakutsk Standard Time"},
    {"Adelaide", "Cen. Australia Standard Time"},
    {"Darwin", "AUS Central Standard Time"},
    {"Brisbane", "E. Australia Standard Time"},
    {"Canberra, Melbourne, Sydney", "AUS Eastern Standard Time"},
    {"Guam, Port Moresby", "West Pacific Standard Time"},
    {"Hobart", "Tasmania Standard Time"},
    {"Vladivostok", "Vladivostok Standard Time"},
    {"Lord Howe Island", "Lord Howe Standard Time"},
    {"Bougainville Island", "Bougainville Standard Time"},
    {"Chokurdakh", "Russia Time Zone 10"},
    {"Magadan", "Magadan Standard Time"},
    {"Norfolk Island", "Norfolk Standard Time"},
    {"Sakhalin", "Sakhalin Standard Time"},
    {"Solomon Is., New Caledonia", "Central Pacific Standard Time"},
    {"Anadyr, Petropavlovsk-Kamchatsky", "Russia Time Zone 11"},
    {"Auckland, Wellington", "New Zealand Standard Time"},
    {"Coordinated Universal Time+12", "UTC+12"},
    {"Fiji", "Fiji Standard Time"},
    {"Chatham Islands", "Chatham Islands Standard Time"},
    {"Coordinated Universal Time+13", "UTC+13"},
    {"Nuku'alofa", "Tonga Standard Time"},
    {"Samoa", "Samoa Standard Time"},
    {"Kiritimati Island", "Line Islands Standard Time"},
}};

// The place names in the form they are compared in: ASCII letters in lower case, "&" read as the
// word "and", blanks ignored beside punctuation and one blank between words, so that "Eastern Time
// (US and Canada)", "eastern time (US & Canada)" and "Eastern  Time(US &  Canada)" compare equal,
// and "EasternTime" does not.
std::string comparedForm(std::string_view places) {
    // For "Eastern Time (US & Canada)" the loop builds "Eastern Time(US and Canada)", and the last
    // step lowers it to "eastern time(us and canada)". The table rows and the names looked up both
    // pass through here, so a changed rule reaches both sides alike. It must not make rows of
    // different zones equal, because the index keeps only the first of them.
    std::string out;
    // A blank is only remembered here and written when the next word character arrives, so a run
    // of blanks shrinks to one and blanks at the end vanish.
    bool blank = false;
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    // '+' is not in this set, so a blank before it counts: "Time +12" and "Time+12" stay
    // different, while "Time -11" and "Time-11" compare equal.
    auto isPunctuation = [](char c) { return c == '(' || c == ')' || c == ',' || c == '.' || c == '-'; };
    auto word = [&](std::string_view text) {
        // The remembered blank is dropped at the start of the text and after punctuation, so "(
        // US" becomes "(US". Calling back() is allowed only because empty() is asked first.
        if (blank && !out.empty() && !isPunctuation(out.back())) {
            out += ' ';
        }
        out += text;
        blank = false;
    };
    for (char c : places) {
        if (isBlank(c)) {
            blank = true;
        } else if (c == '&') {
            // The blanks set before and after the word make "US&Canada" come out as "US and
            // Canada", just like "US & Canada". Without them it would become "USandCanada" and
            // miss its row.
            blank = true;
            word("and");
            blank = true;
        } else if (isPunctuation(c)) {
            // Clearing the flag drops a blank that stood before the punctuation; one that follows
            // it is dropped in word(), which looks at the last character written.
            out += c;
            blank = false;
        } else {
            // Text goes through byte by byte. The tests above match ASCII characters only, so the
            // bytes of a longer UTF-8 character are passed on in order.
            word(std::string_view(&c, 1));
        }
    }
    return base::toLowerAscii(out);
}

}  // namespace

// The span looks at the constant table itself, so it stays valid for the whole run of the program
// and keeps the table's row order.
std::span<const WindowsZone> windowsZones() {
    return table;
}

// The lookup is exact in case, blanks and punctuation: "eastern standard time" finds nothing here,
// unlike the place names, which are compared in a loosened form. The view returned points into the
// constant table and not into the argument, so it may outlive the argument.
std::optional<std::string_view> ianaNameOfWindowsZone(std::string_view windowsName) {
    // The map is built once, on the first call. The language makes concurrent first calls wait for
    // that, and later calls only read it, so no lock is needed.
    static const auto index = [] {
        std::unordered_map<std::string_view, std::string_view> byName;
        for (const auto& row : table) {
            // emplace leaves an existing entry alone, so of two rows with the same Windows name
            // the upper one counts. Views are enough as keys because the table lasts as long as
            // the program.
            byName.emplace(row.windowsName, row.ianaName);
        }
        return byName;
    }();
    if (auto found = index.find(windowsName); found != index.end()) {
        return found->second;
    }
    return std::nullopt;
}

std::span<const WindowsZoneName> windowsZoneDisplayNames() {
    return displayNames;
}

// Gives the Windows name for a display name such as "(UTC-05:00) Eastern Time (US & Canada)", here
// "Eastern Standard Time". The result is a key for ianaNameOfWindowsZone, so each Windows name in
// the place table must be spelled exactly as in the zone table, or the second lookup fails.
std::optional<std::string_view> windowsZoneOfDisplayName(std::string_view displayName) {
    static const auto index = [] {
        std::unordered_map<std::string, std::string_view> byPlace;
        for (const auto& row : displayNames) {
            // The keys must be owned strings: comparedForm returns a temporary, and a view of it
            // would dangle after this statement. The values can stay views into the constant
            // table.
            byPlace.emplace(comparedForm(row.places), row.windowsName);
        }
        return byPlace;
    }();
    auto offset = displayOffset(displayName);
    // Place names count only behind an offset, so "Eastern Time (US & Canada)" on its own gives no
    // result.
    if (!offset) {
        return std::nullopt;
    }
    // Only the length of the prefix is used, not the offset's value, so "(GMT-04:00) Eastern Time
    // (US & Canada)" finds the same row. The length never exceeds the text, which keeps substr
    // from throwing, and comparedForm drops the blank left in front of the places.
    if (auto found = index.find(comparedForm(displayName.substr(offset->length))); found != index.end()) {
        return found->second;
    }
    return std::nullopt;
}

// Resolves a name of unknown kind in a fixed order: Windows name, display name, IANA name.
// "(UTC-05:00) Eastern Time (US & Canada)" is no Windows name, becomes "Eastern Standard Time"
// through the place table and then America/New_York through the zone table.
std::optional<base::Zone> ianaZoneOf(std::string_view name) {
    auto windowsName = ianaNameOfWindowsZone(name) ? std::optional(name) : windowsZoneOfDisplayName(name);
    if (windowsName) {
        auto iana = ianaNameOfWindowsZone(*windowsName);
        // The table's IANA name is checked before use, because the zone data at hand may not know
        // it, for example a recently added zone in older data.
        if (iana && base::isValidTimeZone(*iana)) {
            return base::zoneNamed(*iana);
        }
        // Once a name is recognised as a Windows zone, the result is final: if its IANA zone is
        // unavailable, the name is not tried again as an IANA name.
        return std::nullopt;
    }
    // The slash keeps short names such as "EST" from being taken for IANA zones even where the
    // zone data has them. "Europe/Berlin" passes, and "UTC" was already answered by the Windows
    // table.
    if (name.find('/') != std::string_view::npos && base::isValidTimeZone(name)) {
        return base::zoneNamed(name);
    }
    return std::nullopt;
}

// Reads an offset prefix from left to right and returns its value together with the number of
// characters it takes up. In "(UTC+05:30) Chennai, Kolkata, Mumbai, New Delhi" that is 330 minutes
// and length 11, so the rest starts at the blank. `at` is the shared reading position, which both
// helpers below move forward.
std::optional<DisplayOffset> displayOffset(std::string_view displayName) {
    std::size_t at = 0;
    // Moves on only when the character matches, so a failed attempt leaves the position unchanged
    // and another character can be tried at once. At the end of the text it returns false.
    auto accept = [&](char c) {
        if (at < displayName.size() && displayName[at] == c) {
            ++at;
            return true;
        }
        return false;
    };
    // Requires exactly `count` digits. On failure the position may already have moved past some of
    // them, which does no harm because both callers give up then.
    auto digits = [&](std::size_t count) -> std::optional<int> {
        int value = 0;
        for (std::size_t i = 0; i < count; ++i, ++at) {
            if (at >= displayName.size() || displayName[at] < '0' || displayName[at] > '9') {
                return std::nullopt;
            }
            value = value * 10 + (displayName[at] - '0');
        }
        return value;
    };
    bool parenthesised = accept('(');
    // substr may start at the very end of the text, so an empty name or a lone "(" gives an empty
    // prefix and is refused below. A match proves three characters are there, so the step by 3
    // stays inside the text.
    auto prefix = displayName.substr(at, 3);
    if (!base::equalsNoCase(prefix, "UTC") && !base::equalsNoCase(prefix, "GMT")) {
        return std::nullopt;
    }
    at += 3;
    // Blanks between the prefix and the sign are allowed, as in "UTC +01:00". They are skipped
    // even when no sign follows, which decides the last check for names without parentheses.
    while (accept(' ')) {
    }
    std::chrono::minutes offset{0};
    // '-' is tried only when '+' did not match, so at most one sign is consumed. Without a sign
    // the offset stays zero and no digits are read, as in "(UTC) Dublin, Edinburgh, Lisbon,
    // London".
    int sign = accept('+') ? 1 : accept('-') ? -1 : 0;
    if (sign != 0) {
        auto hours = digits(2);
        if (!hours) {
            return std::nullopt;
        }
        // The result is ignored on purpose of the format: the colon may be absent, so "-0500"
        // reads like "-05:00". Both parts still need two digits, and "+5:30" is refused.
        accept(':');
        auto minutes = digits(2);
        // The limits hold for both signs: 14:59 still passes, 15:00 and 05:60 do not.
        if (!minutes || *hours > 14 || *minutes > 59) {
            return std::nullopt;
        }
        // The sign applies to the sum, not to the hours alone: "-03:30" must give -210 minutes,
        // while signing only the hours would give -150.
        offset = sign * (std::chrono::hours(*hours) + std::chrono::minutes(*minutes));
    }
    // An opened parenthesis must be closed directly after the offset, or after the blanks skipped
    // above when there is no sign. Without an opening one, a ")" here fails the next check.
    if (parenthesised && !accept(')')) {
        return std::nullopt;
    }
    // "UTC" or "GMT" running on into a word is a name, not an offset.
    if (at < displayName.size() && displayName[at] != ' ') {
        // "GMT Standard Time" ends here: its blank was skipped above, so the position stands on
        // the "S". "(UTC) Dublin" passes, since a blank follows the parenthesis.
        return std::nullopt;
    }
    // The length counts all characters read, parentheses included, but not a blank that follows a
    // signed or parenthesised offset; callers cut the name at this position.
    return DisplayOffset{offset, at};
}

}  // namespace mirelda::sources
