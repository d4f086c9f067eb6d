/*
 * Converts date texts to UTC instants and back, and does calendar arithmetic in a given zone. The
 * private readers move one Cursor over the text from left to right and give nullopt at the first
 * mismatch; `combine` then joins day, time and offset into an instant. The public functions try
 * readers in turn and throw when none fits. A local time without an offset goes through
 * `fromLocal`, the one place where clock changes are settled, so day starts and day steps follow
 * the same rule.
 */
#include "base/time.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "base/errors.h"
#include "base/text.h"

namespace mirelda::base {

using namespace std::chrono_literals;
using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

namespace {

// A small cursor over a date text; every reader below is written against it.
class Cursor {
  public:
    // Holds a view, not a copy: the text has to outlive the cursor and every view `word` returns.
    explicit Cursor(std::string_view text) : text_(text) {}

    bool done() const { return pos_ >= text_.size(); }
    // The '\0' at the end matches no digit, letter or sign, so callers can compare without
    // checking `done` first.
    char peek() const { return done() ? '\0' : text_[pos_]; }
    bool accept(char c) {
        if (!done() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Setting bit 0x20 folds ASCII upper case to lower case. That holds for letters only, so `c`
    // must be one; the readers pass 'T' and 'Z'.
    bool acceptNoCase(char c) {
        if (!done() && (text_[pos_] | 0x20) == (c | 0x20)) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Exactly `count` decimal digits.
    std::optional<int> digits(int count) {
        // The length is checked before any read, and `pos_` moves only once all digits are valid.
        // A failed call therefore leaves the cursor where it was, which lets `readIsoOffset` try
        // for optional minutes.
        if (pos_ + static_cast<std::size_t>(count) > text_.size()) {
            return std::nullopt;
        }
        int value = 0;
        for (int k = 0; k < count; ++k) {
            char c = text_[pos_ + static_cast<std::size_t>(k)];
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            value = value * 10 + (c - '0');
        }
        pos_ += static_cast<std::size_t>(count);
        return value;
    }
    // One to `most` digits.
    std::optional<int> someDigits(int most) {
        int value = 0;
        int read = 0;
        // Stops after `most` digits even when more follow: with `most` 2, "123" gives 12 and
        // leaves "3" for the next reader to accept or refuse.
        while (read < most && !done() && peek() >= '0' && peek() <= '9') {
            value = value * 10 + (text_[pos_++] - '0');
            ++read;
        }
        return read ? std::optional<int>(value) : std::nullopt;
    }
    void skipDigits() {
        while (!done() && peek() >= '0' && peek() <= '9') {
            ++pos_;
        }
    }
    void skipBlanks() {
        while (!done() && (peek() == ' ' || peek() == '\t')) {
            ++pos_;
        }
    }
    // A run of ASCII letters, possibly empty. In "GMT+0100" it stops at the sign and returns
    // "GMT", leaving the offset to be read next.
    std::string_view word() {
        std::size_t start = pos_;
        while (!done() && ((peek() | 0x20) >= 'a' && (peek() | 0x20) <= 'z')) {
            ++pos_;
        }
        return text_.substr(start, pos_ - start);
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// The digits alone do not make a date: `ok` refuses month 13 and 2025-02-29, but takes 2024-02-29.
std::optional<date::year_month_day> realDate(int y, int m, int d) {
    date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(m)},
                             date::day{static_cast<unsigned>(d)}};
    if (!ymd.ok()) {
        return std::nullopt;
    }
    return ymd;
}

// The defaults stand for midnight, which is what a date without a time gets in `readRfc2822`. Hour
// 24 and a leap second's 60 are refused.
struct WallTime {
    int hour = 0, minute = 0, second = 0;
    bool ok() const {
        return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
    }
};

// "yyyy-MM-dd"
std::optional<date::year_month_day> readDate(Cursor& c) {
    // Leaves the cursor just after the day, so the caller decides whether the text may go on.
    auto y = c.digits(4);
    if (!y || !c.accept('-')) {
        return std::nullopt;
    }
    auto m = c.digits(2);
    if (!m || !c.accept('-')) {
        return std::nullopt;
    }
    auto d = c.digits(2);
    if (!d) {
        return std::nullopt;
    }
    return realDate(*y, *m, *d);
}

// "HH:mm[:ss[.fff]]", the fraction dropped.
std::optional<WallTime> readTime(Cursor& c, bool secondsRequired) {
    WallTime t;
    auto h = c.digits(2);
    if (!h || !c.accept(':')) {
        return std::nullopt;
    }
    auto m = c.digits(2);
    if (!m) {
        return std::nullopt;
    }
    t.hour = *h;
    t.minute = *m;
    if (c.accept(':')) {
        auto s = c.digits(2);
        if (!s) {
            return std::nullopt;
        }
        t.second = *s;
        // A point or comma needs at least one digit after it, so "10:00:05." is refused. The rest
        // is skipped at any length without rounding: "10:00:05.999" reads as 10:00:05.
        if (c.accept('.') || c.accept(',')) {
            if (!c.someDigits(1)) {
                return std::nullopt;
            }
            c.skipDigits();
        }
    } else if (secondsRequired) {
        return std::nullopt;
    }
    if (!t.ok()) {
        return std::nullopt;
    }
    return t;
}

// "Z", "+hh:mm", "+hhmm" or "+hh"; nullopt when no offset is written, an empty optional inside
// `bad` when one is written wrongly.
struct Offset {
    // False when no offset was found; `combine` then reads the time in the caller's zone.
    bool present = false;
    // A sign was read but what follows is no valid offset. Callers check this before they use
    // `value`, which may be out of range.
    bool bad = false;
    // Positive east of UTC, so it is subtracted from the local time to get UTC.
    minutes value{0};
};

Offset readIsoOffset(Cursor& c) {
    Offset o;
    if (c.acceptNoCase('Z')) {
        o.present = true;
        return o;
    }
    int sign = 0;
    if (c.accept('+')) {
        sign = 1;
    } else if (c.accept('-')) {
        sign = -1;
    } else {
        return o;
    }
    o.present = true;
    auto h = c.digits(2);
    if (!h) {
        o.bad = true;
        return o;
    }
    int m = 0;
    // After a colon the minutes are mandatory, so "+01:" is bad. Without one they are optional:
    // "+0130" takes both pairs, and "+01" keeps 0 minutes.
    if (c.accept(':')) {
        auto mm = c.digits(2);
        if (!mm) {
            o.bad = true;
            return o;
        }
        m = *mm;
    } else if (auto mm = c.digits(2)) {
        m = *mm;
    }
    if (*h > 23 || m > 59) {
        o.bad = true;
    }
    // The sign covers hours and minutes together: "-03:30" is -(3 * 60 + 30) = -210 minutes.
    o.value = minutes(sign * (*h * 60 + m));
    return o;
}

// A written offset wins over `zone`: 10:00 with +01:00 is 09:00 UTC whatever the zone. The zone's
// clock-change rules apply only when no offset is present.
Instant combine(const date::year_month_day& day, const WallTime& t, const Offset& offset, Zone zone) {
    auto local = date::local_days(day) + hours(t.hour) + minutes(t.minute) + seconds(t.second);
    if (offset.present) {
        return Instant(local.time_since_epoch() - offset.value);
    }
    return fromLocal(local, zone);
}

// ISO 8601 (extended form): a date, optionally "T" and a time, optionally an offset.
// `separators` lists what may stand between date and time.
std::optional<Instant> readIsoLike(std::string_view text, Zone zone, std::string_view separators,
                                   bool timeRequired) {
    Cursor c(text);
    auto day = readDate(c);
    if (!day) {
        return std::nullopt;
    }
    // A bare date means the start of that day in `zone`, unless the caller insists on a time.
    if (c.done()) {
        if (timeRequired) {
            return std::nullopt;
        }
        return fromLocal(date::local_days(*day), zone);
    }
    bool separated = false;
    // A failed accept does not move the cursor, so the separators can be tried one after the
    // other.
    for (char s : separators) {
        if (s == 'T' ? c.acceptNoCase('T') : c.accept(s)) {
            separated = true;
            break;
        }
    }
    if (!separated) {
        return std::nullopt;
    }
    // `timeRequired` also makes the seconds mandatory: "10:00" passes only when the caller would
    // have taken a bare date too.
    auto t = readTime(c, timeRequired);
    if (!t) {
        return std::nullopt;
    }
    auto offset = readIsoOffset(c);
    // Anything left over refuses the whole text, so a date followed by other words is not half
    // read.
    if (offset.bad || !c.done()) {
        return std::nullopt;
    }
    return combine(*day, *t, offset, zone);
}

std::optional<int> monthFromName(std::string_view name) {
    static constexpr std::array<std::string_view, 12> names = {"jan", "feb", "mar", "apr", "may", "jun",
                                                               "jul", "aug", "sep", "oct", "nov", "dec"};
    // The first three letters decide, so "Sep", "Sept" and "September" all give 9. Shorter words
    // are refused here, before the prefix comparison.
    if (name.size() < 3) {
        return std::nullopt;
    }
    auto lower = toLowerAscii(name);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (lower.compare(0, 3, names[i]) == 0 && (lower.size() == 3 || lower.size() > 3)) {
            return static_cast<int>(i) + 1;
        }
    }
    return std::nullopt;
}

// An abbreviation not known here gives none, and the caller then refuses the text instead of
// silently reading it in its own zone.
std::optional<minutes> zoneAbbreviation(std::string_view name) {
    struct Abbrev {
        std::string_view name;
        int hours;
    };
    static constexpr std::array<Abbrev, 11> table = {{{"ut", 0},
                                                      {"utc", 0},
                                                      {"gmt", 0},
                                                      {"z", 0},
                                                      {"est", -5},
                                                      {"edt", -4},
                                                      {"cst", -6},
                                                      {"cdt", -5},
                                                      {"mst", -7},
                                                      {"mdt", -6},
                                                      {"pst", -8}}};
    auto lower = toLowerAscii(name);
    if (lower == "pdt") {
        return hours(-7);
    }
    for (const auto& a : table) {
        if (lower == a.name) {
            return hours(a.hours);
        }
    }
    return std::nullopt;
}

// RFC 2822 and its common relatives: "[Tue,] 04 Mar 2025 10:00[:00] [+0100|GMT|...]".
std::optional<Instant> readRfc2822(std::string_view text, Zone zone) {
    Cursor c(text);
    c.skipBlanks();
    // The weekday is optional: a text starting with a digit yields an empty word and goes straight
    // on to the day number.
    if (auto w = c.word(); !w.empty()) {
        // A weekday name; its value is not checked, as mail readers do not either.
        if (w.size() < 3) {
            return std::nullopt;
        }
        c.accept(',');
        c.skipBlanks();
    }
    // One or two digits, as both "4 Mar" and "04 Mar" occur; the year below must have four.
    auto d = c.someDigits(2);
    if (!d) {
        return std::nullopt;
    }
    c.skipBlanks();
    auto m = monthFromName(c.word());
    if (!m) {
        return std::nullopt;
    }
    c.skipBlanks();
    auto y = c.digits(4);
    if (!y) {
        return std::nullopt;
    }
    auto day = realDate(*y, *m, *d);
    if (!day) {
        return std::nullopt;
    }
    c.skipBlanks();
    WallTime t;
    // A date alone is midnight in `zone`. Once more text follows it has to start with a time, so a
    // zone right after the year is refused.
    if (!c.done()) {
        auto h = c.someDigits(2);
        if (!h || !c.accept(':')) {
            return std::nullopt;
        }
        auto mi = c.digits(2);
        if (!mi) {
            return std::nullopt;
        }
        t.hour = *h;
        t.minute = *mi;
        if (c.accept(':')) {
            auto s = c.digits(2);
            if (!s) {
                return std::nullopt;
            }
            t.second = *s;
        }
        if (!t.ok()) {
            return std::nullopt;
        }
    }
    c.skipBlanks();
    Offset offset;
    if (!c.done()) {
        // A sign means a numeric offset; otherwise a word must name the zone, "Z" included, as the
        // abbreviation table lists it.
        if (c.peek() == '+' || c.peek() == '-') {
            offset = readIsoOffset(c);
            if (offset.bad) {
                return std::nullopt;
            }
        } else {
            auto abbrev = zoneAbbreviation(c.word());
            if (!abbrev) {
                return std::nullopt;
            }
            offset.present = true;
            offset.value = *abbrev;
            // "GMT+0100" style.
            if (c.peek() == '+' || c.peek() == '-') {
                auto extra = readIsoOffset(c);
                if (extra.bad) {
                    return std::nullopt;
                }
                // The abbreviation's own offset is the base: "GMT+0100" gives 0 + 60 = 60 minutes.
                offset.value += extra.value;
            }
        }
        c.skipBlanks();
        if (!c.done()) {
            return std::nullopt;
        }
    }
    return combine(*day, t, offset, zone);
}

}  // namespace

Zone utcZone() {
    // Looked up on the first call and kept for later ones. If the lookup throws, the static stays
    // uninitialised and the next call tries again.
    static Zone utc = date::locate_zone("UTC");
    return utc;
}

Zone zoneNamed(std::string_view name) {
    // Checked first so that callers get this message instead of the library's, and so that
    // "localtime" is refused here as well.
    if (!isValidTimeZone(name)) {
        throw std::runtime_error("Unknown time zone \"" + std::string(name) + "\".");
    }
    return date::locate_zone(name);
}

bool isValidTimeZone(std::string_view name) {
    // "localtime" is the tz database's alias of whatever the machine uses, not a zone name.
    if (name.empty() || name == "localtime") {
        return false;
    }
    // The lookup reports an unknown name by throwing. An unreadable database ends up here too, and
    // then makes names invalid instead of failing the caller.
    try {
        return date::locate_zone(name) != nullptr;
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<std::string> knownTimeZones() {
    std::vector<std::string> names;
    try {
        for (const auto& zone : date::get_tzdb().zones) {
            if (zone.name() != "localtime") {
                names.emplace_back(zone.name());
            }
        }
    } catch (const std::exception&) {
        // Drops names gathered before the error, so callers get the whole list or an empty one.
        return {};
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string defaultTimeZone() {
    // A system that reports only "localtime", or nothing, fails the check and gets the fallback.
    auto system = Clock::systemZoneName();
    return isValidTimeZone(system) ? system : std::string("Europe/Paris");
}

// Written by hand: it runs for every stored and listed row, and date::format goes through a stream.
std::string toDbTime(Instant at) {
    // Floor, not truncation, keeps the time of day from being negative before 1970: one second
    // before the epoch is 1969-12-31 23:59:59.
    auto day = date::floor<days>(at);
    date::year_month_day ymd(day);
    date::hh_mm_ss<seconds> clock(at - day);
    char text[32];
    // Zero-padded fields of fixed width make the texts sort in time order for four-digit years.
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

std::optional<std::string> toDbTime(const std::optional<Instant>& at) {
    if (!at) {
        return std::nullopt;
    }
    return toDbTime(*at);
}

Instant fromDbTime(std::string_view text) {
    auto trimmed = trimView(text);
    // A text without an offset is UTC, matching what `toDbTime` writes. Both separators are taken,
    // and the time may be absent.
    if (auto at = readIsoLike(trimmed, utcZone(), " T", false)) {
        return *at;
    }
    throw UnreadableDate("Unreadable date \"" + std::string(text) + "\".");
}

std::optional<Instant> fromDbTimeOrNone(const std::optional<std::string>& text) {
    // An empty text counts as no date, but a non-empty unreadable one still throws.
    if (!text || text->empty()) {
        return std::nullopt;
    }
    return fromDbTime(*text);
}

Instant parseInstant(std::string_view text, Zone zone) {
    auto trimmed = trimView(text);
    // Each attempt starts with a new cursor, so a failed one leaves nothing behind for the next.
    if (auto at = readIsoLike(trimmed, zone, "T", false)) {
        return *at;
    }
    // With a blank as separator the seconds are needed: "2025-03-04T10:00" is read above, while
    // "2025-03-04 10:00" fits no form and throws.
    if (auto at = readIsoLike(trimmed, zone, " ", true)) {
        return *at;
    }
    if (auto at = readRfc2822(trimmed, zone)) {
        return *at;
    }
    throw UnreadableDate("Unreadable date \"" + std::string(text) + "\".");
}

Instant fromLocal(date::local_seconds local, Zone zone) {
    // Tells whether the wall-clock time occurs once, twice or not at all. In Europe/Paris, 02:30
    // on 26 October 2025 occurs twice, and the first offset, +02:00, gives 00:30 UTC.
    auto info = zone->get_info(local);
    switch (info.result) {
        case date::local_info::unique:
        case date::local_info::ambiguous:
            // For an overlap the first offset is the earlier instant.
            return Instant(local.time_since_epoch() - info.first.offset);
        // In Europe/Paris, 02:30 on 30 March 2025 does not exist; the result is 01:00 UTC, when
        // the clocks show 03:00.
        case date::local_info::nonexistent:
        default:
            // Inside a gap: the instant the clocks jump forward.
            return info.first.end;
    }
}

date::local_seconds toLocal(Instant at, Zone zone) {
    return zone->to_local(at);
}

date::year_month_day localDate(Instant at, Zone zone) {
    // Floors the local time, not the UTC one: 23:30 UTC on 3 March 2025 is already 4 March in
    // Europe/Paris.
    return date::year_month_day(date::floor<days>(toLocal(at, zone)));
}

Instant startOfDay(date::year_month_day day, Zone zone) {
    // Where clocks jump forward at midnight, 00:00 does not exist and the day starts at the jump,
    // by the gap rule of `fromLocal`.
    return fromLocal(date::local_days(day), zone);
}

Instant startOfDay(Instant at, Zone zone) {
    return startOfDay(localDate(at, zone), zone);
}

Instant addDays(Instant at, int count, Zone zone) {
    // Steps the wall clock, not 24 hours: from midnight on 30 March 2025 in Europe/Paris the next
    // midnight is 23 hours away. A result inside a gap moves to the jump.
    auto local = toLocal(at, zone);
    return fromLocal(local + days(count), zone);
}

std::string formatLocal(Instant at, Zone zone, const char* pattern) {
    return date::format(pattern, toLocal(at, zone));
}

Instant parseDay(std::string_view text, Zone zone) {
    auto value = toLowerAscii(trimView(text));
    if (value == "today") {
        return startOfDay(Clock::now(), zone);
    }
    if (value == "yesterday") {
        auto today = localDate(Clock::now(), zone);
        // Goes back one calendar day before looking up midnight, so a day of 23 or 25 hours cannot
        // shift the result.
        return startOfDay(date::year_month_day(date::sys_days(today) - days(1)), zone);
    }
    if (auto day = parseDayParam(value, zone)) {
        return *day;
    }
    throw UsageError("Invalid date \"" + value + "\": use YYYY-MM-DD, today or yesterday.");
}

std::optional<Instant> parseDayParam(std::string_view value, Zone zone) {
    Cursor c(value);
    auto day = readDate(c);
    // No trimming here: a leading or trailing blank gives none. `parseDay` trims before it calls
    // this.
    if (!day || !c.done()) {
        return std::nullopt;
    }
    return startOfDay(*day, zone);
}

std::string formatDay(Instant at, Zone zone) {
    return date::format("%Y-%m-%d", localDate(at, zone));
}

int countWeekdays(Instant start, Instant end, Zone zone) {
    int count = 0;
    // `end` is exclusive, but a day begun before it counts in full: Monday 00:00 to Tuesday 10:00
    // gives 2. From Friday 7 March 2025 to Monday 10 March, both at midnight, gives 1. A start at
    // or after `end` gives 0.
    for (Instant day = start; day < end; day = addDays(day, 1, zone)) {
        date::weekday wd{date::floor<days>(toLocal(day, zone))};
        if (wd != date::Saturday && wd != date::Sunday) {
            ++count;
        }
    }
    return count;
}

}  // namespace mirelda::base
