/*
 * Turns the text of an iCalendar feed into a `Calendar`, and converts the wall-clock times of its
 * events to instants. `parseCalendar` sorts the VTIMEZONE blocks into usable and refused ones,
 * then has `readEvent` read each VEVENT, and then settles the zone of every TZID that event names
 * in `clocks_`. `clockOf` later looks zones up there without working them out again, so a TZID has
 * to be settled while the feed is parsed. A bad value inside one event travels as
 * `UnreadableEvent` to the loop over the events, which records the event as skipped and goes on,
 * while text that is no calendar ends the whole call with a `std::runtime_error`.
 */
#include "sources/ics_feed.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "base/text.h"
#include "sources/ics_recurrence.h"
#include "sources/left_out_note.h"
#include "sources/windows_zones.h"

namespace mirelda::sources {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

namespace {

[[noreturn]] void fail(const std::string& message) {
    throw std::runtime_error(message);
}

// A value of one event that cannot be read: the event is left out, the feed is kept.
class UnreadableEvent : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace

std::string skippedNote(const std::vector<SkippedEvent>& skipped) {
    std::vector<LeftOut> items;
    items.reserve(skipped.size());
    for (const auto& one : skipped) {
        items.push_back({one.event, one.reason});
    }
    return leftOutNote("event(s) of the calendar feed skipped", items);
}

std::string cutNote(const std::vector<SeriesCut>& cut, base::Zone zone) {
    std::vector<LeftOut> items;
    items.reserve(cut.size());
    for (const auto& one : cut) {
        items.push_back(
            {one.event,
             "none from " + base::formatDay(one.firstLeftOut, zone ? zone : base::utcZone()) + " on"});
    }
    return leftOutNote("recurring event(s) of the calendar feed stopped after " +
                           std::to_string(maxOccurrencesPerSeries) + " occurrences",
                       items);
}

std::string eventName(const OccurrenceText& text) {
    if (!base::isBlank(text.summary)) {
        return "the event \"" + base::trim(text.summary) + "\"";
    }
    if (!text.uid.empty()) {
        return "the event with UID \"" + text.uid + "\"";
    }
    // An event that fails inside `readEvent` has not been given its generated id yet, so one with
    // neither summary nor UID ends here.
    return "an event without UID";
}

namespace {

std::string writtenForm(const icaltimetype& t) {
    char buffer[32];
    if (t.is_date) {
        std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", t.year, t.month, t.day);
    } else {
        // At most 15 characters for ordinary values, as in 20240229T093000. A UTC time gets no "Z"
        // here, which is why `uidWithout` adds it to its key itself.
        std::snprintf(buffer, sizeof buffer, "%04d%02d%02dT%02d%02d%02d", t.year, t.month, t.day, t.hour,
                      t.minute, t.second);
    }
    return buffer;
}

// libical reads any two digits as a month or day; a date that does not exist is caught here.
std::optional<std::string> impossibleField(const icaltimetype& t) {
    if (t.year < 1) {
        return "there is no year " + std::to_string(t.year);
    }
    // The month has to be checked before the day: the last day of the month is computed from it
    // below, and a month such as 13 would give no meaningful answer.
    if (t.month < 1 || t.month > 12) {
        return "there is no month " + std::to_string(t.month);
    }
    // For 20230229 this gives 28, so day 29 is refused; for 20240229 it gives 29 and the date
    // passes.
    auto last = static_cast<int>(static_cast<unsigned>(
        (date::year{t.year} / date::month{static_cast<unsigned>(t.month)} / date::last).day()));
    if (t.day < 1 || t.day > last) {
        return "there is no day " + std::to_string(t.day) + " in that month";
    }
    // Second 60 is let through as a leap second. `wallOf` adds it up like any other, so 23:59:60
    // becomes 00:00:00 of the next day.
    if (!t.is_date &&
        (t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 60)) {
        return "there is no such time of day";
    }
    return std::nullopt;
}

// Expects fields that name a real date, so values from the feed pass through `impossibleField`
// first. A DATE becomes midnight at the start of its day.
date::local_seconds wallOf(const icaltimetype& t) {
    auto day =
        date::local_days(date::year{t.year} / static_cast<unsigned>(t.month) / static_cast<unsigned>(t.day));
    if (t.is_date) {
        return day;
    }
    return day + hours(t.hour) + minutes(t.minute) + seconds(t.second);
}

// Reads one property's time, checking that it names a real date.
IcsTime readTime(const icaltimetype& value, const char* tzid, const char* property) {
    // A null time is refused here too, because its year is 0. Callers for which an absent value is
    // normal, such as UNTIL or the end of a period, test for null before they call.
    if (auto problem = impossibleField(value)) {
        throw UnreadableEvent("its " + std::string(property) + " \"" + writtenForm(value) +
                              "\" is impossible: " + *problem);
    }
    return IcsTime{wallOf(value), value.is_date != 0, icaltime_is_utc(value) != 0, tzid ? tzid : ""};
}

// FNV-1a: the same text gives the same number on every machine and in every version, which the
// ids of stored events need.
std::uint64_t stableHash(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ULL;
    // The bytes must be taken as unsigned. Where `char` is signed, the byte 0xC3 would otherwise
    // enter as -61 instead of 195 and flip the upper bits of the hash, so ids of non-ASCII
    // summaries would differ between machines.
    for (unsigned char c : text) {
        hash = (hash ^ c) * 1099511628211ULL;
    }
    return hash;
}

// An id for an event written without UID, made of what tells such events apart: its start as
// written and its summary. Collected again, the same event gets the same id.
std::string uidWithout(const IcsTime& start, std::string_view startText, std::string_view summary) {
    // The line breaks keep the three parts apart, so text cannot slide from one into the next and
    // give the same key. Any change to this layout changes the ids of events already stored. Two
    // events without UID that share start, zone and summary get the same id.
    std::string key =
        std::string(startText) + (start.isUtc ? "Z" : "") + "\n" + start.tzid + "\n" + std::string(summary);
    char buffer[17];
    // Sixteen hex digits, padded with zeros, and the terminating null fill the 17 bytes exactly.
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(stableHash(key)));
    return "no-uid-" + std::string(buffer);
}

IcsDuration durationOf(const icaldurationtype& d) {
    // Weeks are folded into days, while the time part stays apart in seconds: P1W2DT3H gives 9
    // days and 10800 seconds. libical keeps the sign in a flag of its own, so both parts are
    // negated below, and -P1DT2H gives -1 day and -7200 seconds.
    IcsDuration duration{static_cast<int>(d.weeks * 7 + d.days),
                         hours(d.hours) + minutes(d.minutes) + seconds(d.seconds)};
    if (d.is_neg) {
        duration.days = -duration.days;
        duration.exact = -duration.exact;
    }
    return duration;
}

// The property, among those whose broken values make the event's times unknowable, that libical's
// message names; none for any other.
std::optional<std::string_view> timePropertyNamed(std::string_view message) {
    static constexpr std::array<std::string_view, 7> names = {"DTSTART", "DTEND",  "DURATION",     "RRULE",
                                                              "RDATE",   "EXDATE", "RECURRENCE-ID"};
    for (auto name : names) {
        // Relies on libical writing the property name followed by the word "property" in its
        // message. If that wording changed, broken times would no longer be noticed here and the
        // event would be read as if the property were absent.
        if (message.find(std::string(name) + " property") != std::string_view::npos) {
            return name;
        }
    }
    return std::nullopt;
}

// One VEVENT; none when it has no DTSTART and so cannot be placed in time. Throws UnreadableEvent
// for a value that cannot be read, after `textOut` holds the texts read so far.
std::optional<IcsEvent> readEvent(icalcomponent* component, std::shared_ptr<OccurrenceText>& textOut) {
    auto text = std::make_shared<OccurrenceText>();
    auto props = ical::properties(component, ICAL_ANY_PROPERTY);
    auto firstText = [&](icalproperty_kind kind, std::string& into,
                         const char* (*getter)(const icalproperty*)) {
        // The first property of the kind in document order wins, even when its value is empty;
        // repeats are ignored.
        for (auto* p : props) {
            if (icalproperty_isa(p) == kind) {
                const char* value = getter(p);
                into = value ? value : "";
                return;
            }
        }
    };
    firstText(ICAL_UID_PROPERTY, text->uid, icalproperty_get_uid);
    firstText(ICAL_SUMMARY_PROPERTY, text->summary, icalproperty_get_summary);
    firstText(ICAL_LOCATION_PROPERTY, text->location, icalproperty_get_location);
    firstText(ICAL_DESCRIPTION_PROPERTY, text->description, icalproperty_get_description);
    // Handed out before anything below can throw, so that the caller can name the event in its
    // message. Both pointers share one record, so the status, the flag and a generated UID set
    // later show up there as well.
    textOut = text;

    bool statusSeen = false;
    bool allDaySeen = false;
    for (auto* p : props) {
        auto kind = icalproperty_isa(p);
        // libical puts such a property in the place of a value it could not parse. Ignoring it for
        // a time property would quietly change the event: with a broken EXDATE, for instance, a
        // cancelled occurrence would come back. Errors in other properties do not cost the event.
        if (kind == ICAL_XLICERROR_PROPERTY) {
            const char* message = icalproperty_get_xlicerror(p);
            std::string_view view = message ? message : "";
            if (auto name = timePropertyNamed(view)) {
                throw UnreadableEvent("its " + std::string(*name) +
                                      " could not be read: " + std::string(base::trimView(view)));
            }
        } else if (kind == ICAL_STATUS_PROPERTY && !statusSeen) {
            statusSeen = true;
            const char* value = icalproperty_get_value_as_string(p);
            text->status = value ? value : "";
        } else if (kind == ICAL_X_PROPERTY && !allDaySeen) {
            const char* name = icalproperty_get_x_name(p);
            if (name && base::equalsNoCase(name, "X-MICROSOFT-CDO-ALLDAYEVENT")) {
                // Set once the name has matched, so other X- properties standing before it do not
                // use up the one chance. A first flag that is not TRUE still counts, and later
                // ones are not looked at.
                allDaySeen = true;
                const char* value = icalproperty_get_x(p);
                text->allDayFlag = value && base::equalsNoCase(base::trimView(value), "TRUE");
            }
        }
    }

    IcsEvent event;
    bool startSeen = false;
    std::string startText;
    // DTSTART gets a pass of its own because properties may come in any order: a DTEND or EXDATE
    // written before it still needs its TZID in `followStart`.
    for (auto* p : props) {
        auto kind = icalproperty_isa(p);
        if (kind == ICAL_DTSTART_PROPERTY && !startSeen) {
            startSeen = true;
            auto value = icalproperty_get_dtstart(p);
            event.start = readTime(value, ical::tzidOf(p), "DTSTART");
            startText = writtenForm(value);
        }
    }
    if (!startSeen) {
        // The event is dropped without an entry in the skipped list, since `parseCalendar` adds
        // one just for an exception. A DTSTART that is present but unparsable has already thrown
        // above.
        return std::nullopt;
    }
    // Times without a zone of their own follow DTSTART's TZID.
    auto followStart = [&](IcsTime time) {
        // With DTSTART;TZID=Europe/Paris, a bare DTEND of 20240105T100000 is read as 10:00 in
        // Paris rather than in the user's own zone. A "Z" time and a DATE are left as they are, as
        // neither depends on a TZID.
        if (time.tzid.empty() && !time.isUtc && !time.isDate) {
            time.tzid = event.start.tzid;
        }
        return time;
    };
    for (auto* p : props) {
        // DTEND, DURATION and RECURRENCE-ID count once, the first in the document, while RRULE,
        // RDATE and EXDATE may repeat and are all collected.
        switch (icalproperty_isa(p)) {
            case ICAL_DTEND_PROPERTY:
                if (!event.end) {
                    event.end = followStart(readTime(icalproperty_get_dtend(p), ical::tzidOf(p), "DTEND"));
                }
                break;
            case ICAL_DURATION_PROPERTY:
                if (!event.duration) {
                    event.duration = durationOf(icalproperty_get_duration(p));
                }
                break;
            case ICAL_RRULE_PROPERTY: {
                auto rule = icalproperty_get_rrule(p);
                if (auto reason = recurrence::unsupportedReason(rule)) {
                    throw UnreadableEvent("its recurrence rule " + recurrence::ruleText(rule) +
                                          " cannot be expanded: " + *reason);
                }
                if (!icaltime_is_null_time(rule.until)) {
                    // Called for its check alone: the result is dropped, and an UNTIL such as
                    // 20230230 throws. The rule keeps its own copy of the value.
                    readTime(rule.until, nullptr, "UNTIL");
                }
                event.rules.push_back(rule);
                break;
            }
            case ICAL_RDATE_PROPERTY: {
                auto value = icalproperty_get_rdate(p);
                const char* tzid = ical::tzidOf(p);
                IcsRecurrenceDate date;
                // libical returns a plain time and a period in one struct, and a null `time` means
                // the value is a period. In the same way, a null end means the period was written
                // with a duration.
                if (!icaltime_is_null_time(value.time)) {
                    date.start = followStart(readTime(value.time, tzid, "RDATE"));
                } else {
                    date.start = followStart(readTime(value.period.start, tzid, "RDATE"));
                    if (!icaltime_is_null_time(value.period.end)) {
                        date.periodEnd = followStart(readTime(value.period.end, tzid, "RDATE"));
                    } else {
                        date.periodDuration = durationOf(value.period.duration);
                    }
                }
                event.recurrenceDates.push_back(std::move(date));
                break;
            }
            case ICAL_EXDATE_PROPERTY:
                event.exceptionDates.push_back(
                    followStart(readTime(icalproperty_get_exdate(p), ical::tzidOf(p), "EXDATE")));
                break;
            case ICAL_RECURRENCEID_PROPERTY:
                if (!event.recurrenceId) {
                    event.recurrenceId = followStart(
                        readTime(icalproperty_get_recurrenceid(p), ical::tzidOf(p), "RECURRENCE-ID"));
                    auto* range = icalproperty_get_first_parameter(p, ICAL_RANGE_PARAMETER);
                    // Without a RANGE parameter, or with another value in it, the override stands
                    // for its one occurrence.
                    event.thisAndFuture = range && icalparameter_get_range(range) == ICAL_RANGE_THISANDFUTURE;
                }
                break;
            default:
                break;
        }
    }
    if (text->uid.empty()) {
        // Done last, when the start has been read, because the id is made from it.
        text->uid = uidWithout(event.start, startText, text->summary);
    }
    event.text = std::move(text);
    return event;
}

// Why libical must not be given this VTIMEZONE, or none when it may: a STANDARD or DAYLIGHT rule
// that changes the offset more than `maxZoneChangesPerYear` times in a year, or that libical would
// follow one hour, minute or second at a time from the zone's first change.
std::optional<std::string> unreadableZoneReason(icalcomponent* definition) {
    for (auto kind : {ICAL_XSTANDARD_COMPONENT, ICAL_XDAYLIGHT_COMPONENT}) {
        const char* blockName = kind == ICAL_XSTANDARD_COMPONENT ? "STANDARD" : "DAYLIGHT";
        for (auto* block : ical::children(definition, kind)) {
            auto start = icalcomponent_get_dtstart(block);
            for (auto* property : ical::properties(block, ICAL_RRULE_PROPERTY)) {
                auto rule = icalproperty_get_rrule(property);
                auto named = "its " + std::string(blockName) + " rule " + recurrence::ruleText(rule);
                // The start is checked before `wallOf` turns it into a date below, which needs
                // real fields.
                if (recurrence::unsupportedReason(rule) || icaltime_is_null_time(start) ||
                    impossibleField(start)) {
                    return named + " cannot be read";
                }
                // What the rule yields is counted, not what it is written with: Lotus Notes names
                // the hour and minute of its yearly change. Counting stops past the limit, so a rule
                // of every second costs no more than one of every year.
                auto first = wallOf(start);
                // 366 days, so that a year with a 29 February in it is covered whole.
                auto yearLater = first + date::days(366);
                recurrence::RuleStarts changes(rule, first, start.is_date != 0, yearLater);
                int inFirstYear = 0;
                while (auto change = changes.next()) {
                    // The date is tested first, so a change at or after the end of the year is not
                    // counted. Otherwise the loop stops at the 13th change, one past the limit of
                    // 12.
                    if (*change >= yearLater || ++inFirstYear > maxZoneChangesPerYear) {
                        break;
                    }
                }
                if (inFirstYear > maxZoneChangesPerYear) {
                    return named + " changes the offset more than " + std::to_string(maxZoneChangesPerYear) +
                           " times a year, where a real zone changes it once or twice";
                }
                // Reached by rules that passed the count: an hourly rule narrowed down to one
                // change a year yields few changes, but libical would still step through every
                // hour to find them.
                if (rule.freq == ICAL_SECONDLY_RECURRENCE || rule.freq == ICAL_MINUTELY_RECURRENCE ||
                    rule.freq == ICAL_HOURLY_RECURRENCE) {
                    return named + " repeats more often than daily, which takes too long to follow";
                }
            }
        }
    }
    return std::nullopt;
}

[[noreturn]] void notICalendar(std::string_view text) {
    auto start = base::trimView(text);
    // A byte order mark is removed before the tests below, so that it does not hide the first real
    // character; a feed holding nothing else is reported as empty.
    if (start.starts_with("\xEF\xBB\xBF")) {
        start.remove_prefix(3);
    }
    if (start.empty()) {
        fail("The calendar feed is empty.");
    }
    if (start.front() == '<') {
        fail("The calendar feed is not iCalendar text: it looks like a web page.");
    }
    if (start.front() == '{' || start.front() == '[') {
        fail("The calendar feed is not iCalendar text: it looks like JSON.");
    }
    fail("The calendar feed is not iCalendar text: no complete BEGIN:VCALENDAR ... END:VCALENDAR was found.");
}

}  // namespace

std::optional<base::Zone> zoneFromTzid(std::string_view tzid) {
    auto name = base::trimView(tzid);
    // The two ends are tested separately, so a quote at one end alone is removed too. A name that
    // is a single quote is empty after the first step, and the second then finds nothing to
    // remove.
    if (name.starts_with('"')) {
        name.remove_prefix(1);
    }
    if (name.ends_with('"')) {
        name.remove_suffix(1);
    }
    return ianaZoneOf(name);
}

WallClock WallClock::fixed(std::chrono::seconds offset) {
    // Each of these makers sets one member and leaves the others at their defaults. The
    // conversions look at `iana_`, then `vtimezone_`, then `offset_`, so a clock with nothing set
    // is UTC with offset 0.
    WallClock clock;
    clock.offset_ = offset;
    return clock;
}

WallClock WallClock::iana(base::Zone zone) {
    WallClock clock;
    clock.iana_ = zone;
    return clock;
}

WallClock WallClock::vtimezone(icaltimezone* zone) {
    WallClock clock;
    // Just the pointer is kept. The zones `parseCalendar` passes belong to
    // `Calendar::vtimezones_`, so a clock taken from a calendar must not be used after that
    // calendar is gone.
    clock.vtimezone_ = zone;
    return clock;
}

Instant WallClock::toInstant(date::local_seconds wall) const {
    if (iana_ != nullptr) {
        // In a gap `first` is the period before it; in an overlap, the earlier of the two.
        return Instant(wall.time_since_epoch() - iana_->get_info(wall).first.offset);
    }
    if (vtimezone_ != nullptr) {
        auto day = date::floor<date::days>(wall);
        date::year_month_day ymd{day};
        date::hh_mm_ss<seconds> time{wall - day};
        icaltimetype t = icaltime_null_time();
        t.year = static_cast<int>(ymd.year());
        t.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
        t.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
        t.hour = static_cast<int>(time.hours().count());
        t.minute = static_cast<int>(time.minutes().count());
        t.second = static_cast<int>(time.seconds().count());
        // A first estimate: right away from offset changes, and near one good enough to find the
        // offsets on either side.
        Instant guess(seconds(icaltime_as_timet_with_zone(t, vtimezone_)));
        // libical places a time of a gap or an overlap its own way: the offsets in force a day
        // before and a day after give the candidates, read as for the other zones.
        auto offsetAt = [&](Instant at) { return toLocal(at).time_since_epoch() - at.time_since_epoch(); };
        auto before = offsetAt(guess - date::days(1));
        auto after = offsetAt(guess + date::days(1));
        if (before == after) {
            return guess;
        }
        // In a change from +1 to +2 at 02:00, the wall time 02:30 gives 01:30 UTC with the old
        // offset and 00:30 UTC with the new one. Converted back these read 03:30 and 01:30, so
        // neither exists, and the old offset's 01:30 UTC is used. In the change back from +2 to +1
        // at 03:00, the candidates 00:30 and 01:30 UTC both read 02:30, and the earlier is taken.
        Instant first(wall.time_since_epoch() - before);
        Instant second(wall.time_since_epoch() - after);
        bool firstExists = toLocal(first) == wall;
        bool secondExists = toLocal(second) == wall;
        if (firstExists && secondExists) {
            return std::min(first, second);
        }
        // The usual case for a time shortly after a change: noon on the day of a change from +1 to
        // +2 fits just the new offset and is 10:00 UTC.
        if (secondExists) {
            return second;
        }
        // The guess is kept when neither candidate reads back as the wall time but the guess does,
        // which takes a third offset in force between the two days looked at.
        return firstExists || toLocal(guess) != wall ? first : guess;
    }
    return Instant(wall.time_since_epoch() - offset_);
}

date::local_seconds WallClock::toLocal(Instant at) const {
    if (iana_ != nullptr) {
        return base::toLocal(at, iana_);
    }
    if (vtimezone_ != nullptr) {
        auto t =
            icaltime_from_timet_with_zone(static_cast<time_t>(at.time_since_epoch().count()), 0, vtimezone_);
        return wallOf(t);
    }
    return date::local_seconds(at.time_since_epoch() + offset_);
}

Calendar::Calendar() = default;
Calendar::Calendar(Calendar&&) noexcept = default;
Calendar& Calendar::operator=(Calendar&&) noexcept = default;
Calendar::~Calendar() = default;

WallClock Calendar::clockOf(const IcsTime& time) const {
    if (time.isDate || time.isUtc) {
        return WallClock::utc();
    }
    if (time.tzid.empty()) {
        return floating_;
    }
    // Every TZID used by an event that was kept has an entry here. The fallback below serves a
    // time that did not come from this calendar's events.
    if (auto found = clocks_.find(time.tzid); found != clocks_.end()) {
        return found->second;
    }
    return floating_;
}

Calendar parseCalendar(std::string_view text, base::Zone floatingZone) {
    if (base::isBlank(text)) {
        notICalendar(text);
    }
    auto root = ical::parse(std::string(text).c_str());
    if (!root) {
        notICalendar(text);
    }
    if (icalcomponent_isa(root.get()) == ICAL_XROOT_COMPONENT) {
        auto* first = icalcomponent_get_first_component(root.get(), ICAL_ANY_COMPONENT);
        if (first == nullptr) {
            notICalendar(text);
        }
        // Freeing the wrapper frees the components still inside it, so the first one has to be
        // taken out before `reset`, or `root` would point to freed memory.
        icalcomponent_remove_component(root.get(), first);
        root.reset(first);
    }
    if (icalcomponent_isa(root.get()) != ICAL_VCALENDAR_COMPONENT) {
        notICalendar(text);
    }

    Calendar calendar;
    if (floatingZone != nullptr) {
        calendar.floating_ = WallClock::iana(floatingZone);
    }
    // Zones set aside, with the reason; an event with a time read in one of them is left out.
    std::map<std::string, std::string, std::less<>> unreadableZones;
    for (auto* definition : ical::children(root.get(), ICAL_VTIMEZONE_COMPONENT)) {
        auto* idProperty = icalcomponent_get_first_property(definition, ICAL_TZID_PROPERTY);
        const char* id = idProperty ? icalproperty_get_tzid(idProperty) : nullptr;
        // The first definition of a TZID decides, even when it was set aside: a later block with
        // the same name is not tried.
        if (id == nullptr || calendar.vtimezones_.contains(std::string_view(id)) ||
            unreadableZones.contains(std::string_view(id))) {
            continue;
        }
        if (auto reason = unreadableZoneReason(definition)) {
            unreadableZones.emplace(id, *reason);
            continue;
        }
        ical::TimezonePtr zone(icaltimezone_new());
        // The zone takes ownership of the component it is given, and the original still belongs to
        // `root`, so it gets a copy. When libical refuses the component, the TZID counts as not
        // defined by the feed.
        if (icaltimezone_set_component(zone.get(), icalcomponent_new_clone(definition))) {
            calendar.vtimezones_.emplace(id, std::move(zone));
        }
    }
    // Where the times of a TZID are read; throws UnreadableEvent when only a zone set aside
    // could read them.
    auto resolve = [&](const IcsTime& time) {
        // Each TZID is settled once and reused for later events. One that throws below is not
        // stored, so every event using it is refused in turn.
        if (time.tzid.empty() || calendar.clocks_.contains(time.tzid)) {
            return;
        }
        auto defined = calendar.vtimezones_.find(time.tzid);
        auto unreadable = unreadableZones.find(time.tzid);
        bool isDefined = defined != calendar.vtimezones_.end() || unreadable != unreadableZones.end();
        bool namesUtc =
            isDefined ? time.tzid == "UTC" : (time.tzid == "UTC" || time.tzid == "Z" || time.tzid == "GMT");
        WallClock clock = WallClock::utc();
        if (!namesUtc) {
            // A known IANA name goes before the feed's own definition, so an event in Europe/Paris
            // is kept even when the feed's VTIMEZONE of that name was set aside.
            if (auto zone = zoneFromTzid(time.tzid)) {
                clock = WallClock::iana(*zone);
            } else if (unreadable != unreadableZones.end()) {
                throw UnreadableEvent("its time zone \"" + time.tzid +
                                      "\" cannot be used: " + unreadable->second);
            } else if (isDefined) {
                // `defined` is valid here: the TZID is defined, and the branch above has taken
                // those that were set aside.
                clock = WallClock::vtimezone(defined->second.get());
            } else if (auto offset = displayOffset(base::trimView(time.tzid))) {
                // The offset holds all year, as a display name carries no rule for summer time.
                clock = WallClock::fixed(offset->offset);
            } else {
                clock = calendar.floating_;
            }
        }
        calendar.clocks_.emplace(time.tzid, clock);
    };
    auto resolveTimes = [&](const IcsEvent& event) {
        resolve(event.start);
        if (event.end) {
            resolve(*event.end);
        }
        if (event.recurrenceId) {
            resolve(*event.recurrenceId);
        }
        for (const auto& date : event.recurrenceDates) {
            resolve(date.start);
            if (date.periodEnd) {
                resolve(*date.periodEnd);
            }
        }
        for (const auto& date : event.exceptionDates) {
            resolve(date);
        }
    };
    for (auto* component : ical::children(root.get(), ICAL_VEVENT_COMPONENT)) {
        std::shared_ptr<OccurrenceText> texts;
        try {
            if (auto event = readEvent(component, texts)) {
                // Comes before the event is stored, so that one whose zone cannot be used throws
                // first and does not reach `events_`.
                resolveTimes(*event);
                calendar.events_.push_back(std::move(*event));
            }
        } catch (const UnreadableEvent& unreadable) {
            // `texts` is still null if the failure came before `readEvent` handed it out.
            // Exceptions of other types are not caught here and end the parse.
            calendar.skipped_.push_back(
                {texts ? eventName(*texts) : std::string("an event without UID"), unreadable.what()});
        }
    }
    calendar.root_ = std::move(root);
    return calendar;
}

}  // namespace mirelda::sources
