#pragma once

#include <libical/ical.h>

#include <date/date.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "sources/ical_handles.h"

// A published iCalendar feed: reading it (`parseCalendar`) and turning its events into concrete
// occurrences (`expandOccurrences`).
namespace mirelda::sources {

using base::Instant;

// Occurrences of a series after this many are never produced, however far the window lies.
inline constexpr std::size_t maxOccurrencesPerSeries = 4000;
// Far more than a real calendar holds up to tomorrow (years of daily meetings come to a few tens of
// thousands); a feed that holds more is refused with a message rather than filling memory.
inline constexpr std::size_t maxOccurrencesPerFeed = 250000;
// The steps (periods looked at) that all the recurring events of one feed may take together: real
// rules take one or a few per occurrence, and a feed of rules that find nothing would otherwise
// cost seconds per rule.
inline constexpr std::size_t maxStepsPerFeed = 4000000;
// A time zone of the feed whose rules change its offset more often than this in a year is not
// read, nor one whose rules repeat more often than daily: libical works out every change from the
// zone's first one up to the time it converts, so a rule changing it every minute costs minutes and
// gigabytes. Real zones change it once or twice.
inline constexpr int maxZoneChangesPerYear = 12;

// The texts of the item that describes an occurrence: the series, or the override that replaced
// the occurrence. One record serves every occurrence it describes.
struct OccurrenceText {
    std::string uid;
    std::string summary;
    std::string location;
    std::string description;
    std::string status;
    // X-MICROSOFT-CDO-ALLDAYEVENT is "TRUE" (any case).
    bool allDayFlag = false;
};

// One concrete appearance of an event.
struct Occurrence {
    std::shared_ptr<const OccurrenceText> text;
    Instant start{};
    std::optional<Instant> end;
    // Flagged all-day, or starting on a DATE value (no time of day).
    bool allDay = false;

    const std::string& uid() const { return text->uid; }
    const std::string& summary() const { return text->summary; }
    const std::string& location() const { return text->location; }
    const std::string& description() const { return text->description; }
    const std::string& status() const { return text->status; }
};

// How messages name an event: "the event "{summary}"", else by its UID.
std::string eventName(const OccurrenceText& text);

// A DATE or DATE-TIME value as the feed writes it; its zone is decided by `Calendar::clockOf`.
struct IcsTime {
    date::local_seconds wall{};
    bool isDate = false;
    // Written with a trailing "Z".
    bool isUtc = false;
    // The TZID parameter as written, empty when there is none.
    std::string tzid;
};

// A DURATION value: its days and weeks move the wall clock, its hours, minutes and seconds are exact.
struct IcsDuration {
    int days = 0;
    std::chrono::seconds exact{0};
};

// One RDATE value: a start, and for a PERIOD its own end or duration.
struct IcsRecurrenceDate {
    IcsTime start;
    std::optional<IcsTime> periodEnd;
    std::optional<IcsDuration> periodDuration;
};

// A VEVENT left out of the feed because one of its values cannot be read: the others are kept.
struct SkippedEvent {
    // As `eventName` gives it.
    std::string event;
    // What could not be read, as a clause: "its DTEND "2024010" is not a date and time".
    std::string reason;
};

// The phrase of a run's line for the events left out, e.g. "2 event(s) of the calendar feed
// skipped: the event "A" (its DTSTART ...); the event "B" (...)"; empty when none was.
std::string skippedNote(const std::vector<SkippedEvent>& skipped);

// One VEVENT, read once when the feed is parsed.
struct IcsEvent {
    std::shared_ptr<const OccurrenceText> text;
    IcsTime start;
    std::optional<IcsTime> end;
    std::optional<IcsDuration> duration;
    // Several RRULEs give the union of their starts.
    std::vector<icalrecurrencetype> rules;
    std::vector<IcsRecurrenceDate> recurrenceDates;
    std::vector<IcsTime> exceptionDates;
    std::optional<IcsTime> recurrenceId;
    bool thisAndFuture = false;

    bool recurs() const { return !rules.empty() || !recurrenceDates.empty(); }
};

// Turns the wall-clock times of one zone into instants and back: UTC, a fixed offset, an IANA zone
// (date/tz) or a VTIMEZONE of the feed (libical). A time in a gap is read with the offset before
// the gap, and a time met twice as the first one, as iCalendar defines them: 02:30 on the morning
// Paris moves to summer time is 01:30 UTC.
class WallClock {
  public:
    static WallClock utc() { return WallClock(); }
    static WallClock fixed(std::chrono::seconds offset);
    static WallClock iana(base::Zone zone);
    static WallClock vtimezone(icaltimezone* zone);

    Instant toInstant(date::local_seconds wall) const;
    date::local_seconds toLocal(Instant at) const;

  private:
    WallClock() = default;
    std::chrono::seconds offset_{0};
    base::Zone iana_ = nullptr;
    icaltimezone* vtimezone_ = nullptr;
};

// A parsed feed: its events in document order and the zones their times are read in.
class Calendar {
  public:
    Calendar(Calendar&&) noexcept;
    Calendar& operator=(Calendar&&) noexcept;
    ~Calendar();

    const std::vector<IcsEvent>& events() const { return events_; }
    // The events left out because a value of theirs cannot be read, in document order.
    const std::vector<SkippedEvent>& skipped() const { return skipped_; }

    // The zone a time is read in: UTC for a DATE, a "Z" time, a TZID "UTC", "Z" or "GMT" the feed
    // does not define, or a VTIMEZONE named "UTC"; then the IANA zone of `zoneFromTzid`; then the
    // feed's VTIMEZONE of that TZID; then the offset a display name of a zone starts with
    // ("(UTC-05:00) ..."); otherwise (a floating time, or a TZID naming nothing known) the user's
    // own zone, which is what a time without zone means.
    WallClock clockOf(const IcsTime& time) const;
    Instant instantOf(const IcsTime& time) const { return clockOf(time).toInstant(time.wall); }

  private:
    friend Calendar parseCalendar(std::string_view text, base::Zone floatingZone);
    Calendar();

    ical::ComponentPtr root_;
    std::vector<IcsEvent> events_;
    std::vector<SkippedEvent> skipped_;
    WallClock floating_ = WallClock::utc();
    std::map<std::string, ical::TimezonePtr, std::less<>> vtimezones_;
    std::map<std::string, WallClock, std::less<>> clocks_;
};

// Reads iCalendar text; the first top-level calendar is used. Times without a zone are read in
// `floatingZone` (none: UTC). Fails with a message saying what is wrong when the text is not
// iCalendar text; an event with a value libical rejects, a date that does not exist or a time in a
// zone of the feed that cannot be used is left out and listed in `Calendar::skipped`.
Calendar parseCalendar(std::string_view text, base::Zone floatingZone = nullptr);

// A recurring series that has occurrences before the horizon after its
// `maxOccurrencesPerSeries`th: those are left out.
struct SeriesCut {
    // As `eventName` gives it.
    std::string event;
    // The start of the first occurrence left out.
    Instant firstLeftOut{};
};

// The phrase of a run's line for the series cut, e.g. "1 recurring event(s) of the calendar feed
// stopped after 4000 occurrences: the event "Daily" (none from 2035-06-12 on)", the day counted in
// `zone` (none: UTC); empty when none was.
std::string cutNote(const std::vector<SeriesCut>& cut, base::Zone zone);

struct CalendarExpansion {
    std::vector<Occurrence> occurrences;
    // In the order the series were expanded.
    std::vector<SeriesCut> cut;
};

// Every occurrence of the calendar, sorted by start (equal starts keep the order they were made
// in): one for each event that does not recur, whatever its date, and those of each recurring
// series that start before `until`, at most `maxOccurrencesPerSeries` per series, with the series
// that had more. Fails, naming the limit, past `maxOccurrencesPerFeed` occurrences or
// `maxStepsPerFeed` steps; throws recurrence::ExpansionStopped when `stop` is requested.
CalendarExpansion expandCalendar(const Calendar& calendar, Instant until, std::stop_token stop = {});
// The occurrences of `expandCalendar`.
std::vector<Occurrence> expandOccurrences(const Calendar& calendar, Instant until, std::stop_token stop = {});

// The IANA zone for a TZID parameter: `ianaZoneOf` the name with blanks and one pair of double
// quotes around it removed.
std::optional<base::Zone> zoneFromTzid(std::string_view tzid);

}  // namespace mirelda::sources
