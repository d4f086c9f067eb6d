/*
 * Looks up French weekday and month names in fixed tables and joins them with the day number into
 * a phrase such as "lundi 3 mars".
 */
#include "standup/french_dates.h"

#include <array>

namespace mirelda::standup {

namespace {

constexpr std::array<std::string_view, 7> frenchWeekdays = {"dimanche", "lundi",    "mardi", "mercredi",
                                                            "jeudi",    "vendredi", "samedi"};
constexpr std::array<std::string_view, 12> frenchMonths = {"janvier",   "février", "mars",     "avril",
                                                           "mai",       "juin",    "juillet",  "août",
                                                           "septembre", "octobre", "novembre", "décembre"};

}  // namespace

// weekday::c_encoding() counts from Sunday = 0; month is 1 to 12.
std::string_view frenchWeekday(date::weekday day) {
    // The remainder keeps the index inside the seven names whatever value comes in.
    return frenchWeekdays[day.c_encoding() % 7];
}

std::string_view frenchMonth(date::month month) {
    // Adding 11 before the remainder turns 1 to 12 into 0 to 11 without going below zero: March
    // gives 14 % 12 = 2, "mars"; December gives 23 % 12 = 11.
    return frenchMonths[(static_cast<unsigned>(month) + 11) % 12];
}

std::string frenchDayAndMonth(date::year_month_day day) {
    return std::string(frenchWeekday(date::weekday(date::sys_days(day)))) + " " +
           std::to_string(static_cast<unsigned>(day.day())) + " " + std::string(frenchMonth(day.month()));
}

}  // namespace mirelda::standup
