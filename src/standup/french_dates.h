#pragma once

#include <date/date.h>

#include <string>
#include <string_view>

// The French names the stand-up writes days with: fixed tables, whatever locale the system runs with.
namespace mirelda::standup {

std::string_view frenchWeekday(date::weekday day);  // "lundi"
std::string_view frenchMonth(date::month month);    // "mars"

// "lundi 3 mars" (lower case, as French writes it inside a sentence).
std::string frenchDayAndMonth(date::year_month_day day);

}  // namespace mirelda::standup
