#pragma once

#include <date/date.h>
#include <date/tz.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"

namespace mirelda::base {

// A time zone of the IANA database. Instants are always UTC (`Instant`); a zone only appears where a
// day is counted or a time is shown.
using Zone = const date::time_zone*;

Zone utcZone();
// The zone of that name; fails with "Unknown time zone "{name}"." for a name the database does not know.
Zone zoneNamed(std::string_view name);
bool isValidTimeZone(std::string_view name);
// Every zone name the system's tz database offers, sorted; empty when the database cannot be read.
std::vector<std::string> knownTimeZones();
// The system's zone when it is a valid IANA name, else "Europe/Paris".
std::string defaultTimeZone();

// A date text in none of the forms read: "Unreadable date "{text}".".
class UnreadableDate : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "yyyy-MM-dd HH:mm:ss" in UTC: the only form timestamps take in the database.
std::string toDbTime(Instant at);
std::optional<std::string> toDbTime(const std::optional<Instant>& at);
// Reads the database form, also a bare "yyyy-MM-dd", a fraction of a second or an offset. Fails with
// UnreadableDate.
Instant fromDbTime(std::string_view text);
std::optional<Instant> fromDbTimeOrNone(const std::optional<std::string>& text);

// Reads a service's timestamp: ISO 8601, then "yyyy-MM-dd HH:mm:ss", then RFC 2822 forms such as
// "Tue, 04 Mar 2025 10:00:00 +0100". A text without an offset is read in `zone`.
// Fails with UnreadableDate "Unreadable date "{text}".".
Instant parseInstant(std::string_view text, Zone zone = utcZone());

// A local wall-clock time in `zone`. Inside a daylight-saving gap or overlap the earliest
// matching instant is taken (for a gap: the instant the clocks jump), everywhere in the program.
Instant fromLocal(date::local_seconds local, Zone zone);
date::local_seconds toLocal(Instant at, Zone zone);
date::year_month_day localDate(Instant at, Zone zone);

Instant startOfDay(date::year_month_day day, Zone zone);
Instant startOfDay(Instant at, Zone zone);
// The same wall-clock time `days` calendar days later (or earlier) in `zone`.
Instant addDays(Instant at, int days, Zone zone);

// `date::format` pattern applied to the local time in `zone`, e.g. "%Y-%m-%d %H:%M".
std::string formatLocal(Instant at, Zone zone, const char* pattern);

// "today", "yesterday" or "yyyy-MM-dd" (trimmed, any case) as the start of that day in `zone`.
// Fails with a UsageError "Invalid date "{text}": use YYYY-MM-DD, today or yesterday.".
Instant parseDay(std::string_view text, Zone zone);
// The start of the day for a "yyyy-MM-dd" text naming a real date; none for anything else.
std::optional<Instant> parseDayParam(std::string_view value, Zone zone);
// "yyyy-MM-dd" of the day holding `at` in `zone`.
std::string formatDay(Instant at, Zone zone);
// Days from `start`, one calendar day at a time while before `end`, that fall on Monday to Friday.
int countWeekdays(Instant start, Instant end, Zone zone = utcZone());

}  // namespace mirelda::base
