/*
 * Turns dates and instants into the English and French texts the views show. An instant is first
 * placed on a local day in the caller's zone, and the names are then looked up by index in fixed
 * tables or taken from the stand-up's.
 */
#include "views/calendar_names.h"

#include <array>

#include "standup/french_dates.h"

namespace mirelda::views {

namespace {

constexpr std::array<std::string_view, 7> englishWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                             "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> englishMonths = {"January",   "February", "March",    "April",
                                                            "May",       "June",     "July",     "August",
                                                            "September", "October",  "November", "December"};
constexpr std::array<std::string_view, 12> englishMonthsShort = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// weekday::c_encoding() counts from Sunday = 0; month is 1 to 12.
std::size_t dayIndex(date::weekday day) {
    // The modulo keeps an out-of-range weekday inside the seven-entry table.
    return day.c_encoding() % 7;
}
std::size_t monthIndex(date::month month) {
    // January gives (1 + 11) % 12 = 0 and December 23 % 12 = 11. Adding 11 instead of subtracting
    // 1 keeps the unsigned value from wrapping for month 0.
    return (static_cast<unsigned>(month) + 11) % 12;
}

}  // namespace

std::string_view englishWeekday(date::weekday day) {
    return englishWeekdays[dayIndex(day)];
}
std::string_view englishMonth(date::month month) {
    return englishMonths[monthIndex(month)];
}
std::string_view englishMonthShort(date::month month) {
    return englishMonthsShort[monthIndex(month)];
}
// The stand-up writes French days itself: one table for both.
std::string_view frenchWeekday(date::weekday day) {
    return standup::frenchWeekday(day);
}
std::string_view frenchMonth(date::month month) {
    return standup::frenchMonth(month);
}

std::string capitalized(std::string_view text) {
    std::string out(text);
    // A first byte outside a to z, such as the start of an accented letter, is left as it is, and
    // so is an empty text.
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') {
        out[0] = static_cast<char>(out[0] - 'a' + 'A');
    }
    return out;
}

std::string englishLongDay(base::Instant at, base::Zone zone) {
    auto day = base::localDate(at, zone);
    // The weekday comes from the local day, not from the instant, so near midnight it still agrees
    // with the date printed beside it.
    return std::string(englishWeekday(date::weekday(date::sys_days(day)))) + ", " +
           std::to_string(static_cast<unsigned>(day.day())) + " " + std::string(englishMonth(day.month())) +
           " " + std::to_string(static_cast<int>(day.year()));
}

std::string englishShortDateTime(base::Instant at, base::Zone zone) {
    auto day = base::localDate(at, zone);
    return std::to_string(static_cast<unsigned>(day.day())) + " " +
           std::string(englishMonthShort(day.month())) + " " + clockTime(at, zone);
}

std::string frenchDayAndMonth(base::Instant at, base::Zone zone) {
    return standup::frenchDayAndMonth(base::localDate(at, zone));
}

std::string frenchMonthAndYear(date::year_month month) {
    return std::string(frenchMonth(month.month())) + " " + std::to_string(static_cast<int>(month.year()));
}

std::string clockTime(base::Instant at, base::Zone zone) {
    return base::formatLocal(at, zone, "%H:%M");
}

}  // namespace mirelda::views
