#pragma once

#include <date/date.h>

#include <string>
#include <string_view>

#include "base/time.h"

namespace mirelda::views {

// Day and month names are fixed tables: the screen is English and the stand-up French whatever
// locale the system runs with.
std::string_view englishWeekday(date::weekday day);
std::string_view englishMonth(date::month month);
std::string_view englishMonthShort(date::month month);
std::string_view frenchWeekday(date::weekday day);
std::string_view frenchMonth(date::month month);

// The text with its first letter upper-cased (every French day and month name starts with an ASCII
// letter, so an ASCII rule is enough).
std::string capitalized(std::string_view text);

// "Monday, 3 March 2025": the day holding `at` in `zone`.
std::string englishLongDay(base::Instant at, base::Zone zone);
// "3 Mar 14:05" in `zone`.
std::string englishShortDateTime(base::Instant at, base::Zone zone);
// "lundi 3 mars" in `zone` (lower case, as French writes it inside a sentence).
std::string frenchDayAndMonth(base::Instant at, base::Zone zone);
// "mars 2025".
std::string frenchMonthAndYear(date::year_month month);
// "HH:mm" in `zone`.
std::string clockTime(base::Instant at, base::Zone zone);

}  // namespace mirelda::views
