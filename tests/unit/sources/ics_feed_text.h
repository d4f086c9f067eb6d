#pragma once

#include <string>
#include <string_view>

#include "base/time.h"

// Small iCalendar feeds written by the tests: the text between BEGIN:VCALENDAR and END:VCALENDAR
// is given with plain line feeds and sent with the CRLF line ends of the format.
namespace mirelda::sources::test {

inline std::string crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

inline std::string calendarText(std::string_view body) {
    return crlf("BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Mirelda tests//EN\n" + std::string(body) +
                "END:VCALENDAR\n");
}

// One VEVENT with the given lines (each ending with "\n").
inline std::string event(std::string_view lines) {
    return "BEGIN:VEVENT\n" + std::string(lines) + "END:VEVENT\n";
}

inline base::Instant utc(const char* dbTime) {
    return base::fromDbTime(dbTime);
}

inline constexpr std::string_view teamsDescription =
    "DESCRIPTION:Microsoft Teams meeting\\nJoin on your computer: "
    "https://teams.microsoft.com/l/meetup-join/19%3ameeting_abc%40thread.v2/"
    "0?context=%7b%22Tid%22%3a%221%22%7d\n";

}  // namespace mirelda::sources::test
