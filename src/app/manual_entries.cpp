/*
 * Turns a typed call or note into the values stored for it, and adds, rewrites or deletes such
 * events. Checking has two stages: the first looks at each field by itself and at the order of
 * start and end, and the second, which needs a real day and real times, looks for times the clocks
 * skip. Adding and updating both pass through these stages before they touch the database, so a
 * refused entry leaves it unchanged. The checks and the conversion share the same helpers for
 * trimming, reading times and spotting an absent end, so what was checked is what gets stored.
 */
#include "app/manual_entries.h"

#include <sodium.h>

#include <array>
#include <cstdio>

#include "base/encoding.h"
#include "base/text.h"
#include "collect/source_accounts.h"
#include "sources/ticket_refs.h"

namespace mirelda::app {

namespace {

std::string joinMessages(const std::vector<FieldMessage>& errors) {
    std::string text;
    for (const auto& error : errors) {
        text += text.empty() ? error.message : "\n" + error.message;
    }
    return text;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// "HH:mm", 00:00 to 23:59, nothing around it.
std::optional<std::chrono::minutes> readClockTime(std::string_view text) {
    // The length test comes first because the index accesses after it rely on five characters.
    // "9:30" and "09:30 " are both refused.
    if (text.size() != 5 || !isDigit(text[0]) || !isDigit(text[1]) || text[2] != ':' || !isDigit(text[3]) ||
        !isDigit(text[4])) {
        return std::nullopt;
    }
    int hours = (text[0] - '0') * 10 + (text[1] - '0');
    int minutes = (text[3] - '0') * 10 + (text[4] - '0');
    if (hours > 23 || minutes > 59) {
        return std::nullopt;
    }
    // The result is the time since midnight on the wall clock: "09:30" gives 9 h + 30 min = 570
    // minutes.
    return std::chrono::hours(hours) + std::chrono::minutes(minutes);
}

// Text that is absent, empty or only blanks comes back as none, so the length check and the stored
// detail treat the three alike.
std::optional<std::string> trimmedText(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    auto trimmed = base::trim(*text);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return trimmed;
}

// A form field left blank arrives as an empty text, which counts as no end. Test this before
// reading `*entry.end`.
bool hasEnd(const ManualEntry& entry) {
    return entry.end && !entry.end->empty();
}

base::Instant localInstant(const date::year_month_day& day, std::chrono::minutes time, base::Zone zone) {
    return base::fromLocal(date::local_days(day) + time, zone);
}

// A field's option on the command line.
std::string optionOf(std::string_view field) {
    return "--" + std::string(field);
}

// The message for a wall-clock time that the clocks skip on that day (the start of daylight-saving
// time), naming the gap; none for a time that exists. Taken as the instant the clocks jump, a call
// inside the gap would last no time at all while the user was told it starts when they said.
std::optional<std::string> skippedTimeMessage(const date::year_month_day& day, std::chrono::minutes time,
                                              base::Zone zone, std::string_view zoneName,
                                              std::string_view field, EntryWording wording) {
    auto local = date::local_days(day) + time;
    auto info = zone->get_info(date::local_seconds(local));
    // Only a skipped time is refused. A time that occurs twice passes here and is resolved later
    // by localInstant.
    if (info.result != date::local_info::nonexistent) {
        return std::nullopt;
    }
    // The first period ends at the instant of the jump, in UTC. Adding the offset before and after
    // it gives the two wall-clock readings: for Paris on 2026-03-29 the jump is at 01:00 UTC, so
    // +1 h gives 02:00 and +2 h gives 03:00.
    auto jump = info.first.end.time_since_epoch();
    auto clock = [](std::chrono::seconds sinceEpoch) {
        return date::format("%H:%M", date::local_seconds(sinceEpoch));
    };
    const std::string gap = " on " + date::format("%Y-%m-%d", local) + " in " + std::string(zoneName) +
                            ": the clocks go from " + clock(jump + info.first.offset) + " straight to " +
                            clock(jump + info.second.offset) + ".";
    if (wording == EntryWording::commandLine) {
        return "The " + optionOf(field) + " time " + date::format("%H:%M", local) + " does not exist" + gap;
    }
    return "There is no " + date::format("%H:%M", local) + gap;
}

}  // namespace

// The base class is initialized before the members, so joinMessages reads `errors` before it is
// moved into `errors_`.
ManualEntryError::ManualEntryError(std::vector<FieldMessage> errors)
    : base::UsageError(joinMessages(errors)), errors_(std::move(errors)) {}

// Goes through all the fields instead of stopping at the first problem, so the user sees every
// refused field at once. The checks must stay in form order, since the messages are returned in
// the order they are added.
std::vector<FieldMessage> manualEntryMessages(const ManualEntry& entry, std::string_view today,
                                              EntryWording wording) {
    const bool commandLine = wording == EntryWording::commandLine;
    std::vector<FieldMessage> errors;
    // Each check supplies both wordings and this keeps the one asked for, so the dialog and the
    // command line cannot differ in what they refuse.
    auto refuse = [&](std::string field, std::string dialogText, std::string commandLineText) {
        errors.push_back(
            {std::move(field), commandLine ? std::move(commandLineText) : std::move(dialogText)});
    };
    auto quoted = [](std::string_view text) { return "\"" + std::string(text) + "\""; };

    if (entry.kind != "call" && entry.kind != "note") {
        refuse("kind", "Pick a call or a note.",
               entry.kind.empty() ? "Give the kind first: call or note."
                                  : "Unknown kind " + quoted(entry.kind) + ": use call or note.");
    }

    // The limits apply to trimmed text and count code points, not bytes: an "é" counts as one
    // although it takes two bytes in UTF-8. Exactly 255 is still accepted.
    auto title = base::trim(entry.title);
    if (title.empty()) {
        refuse("title", "The name is required.", "Give the name with --title.");
    } else if (base::codePointCount(title) > manualTitleLimit) {
        refuse("title", "The name must not be longer than 255 characters.",
               "The --title is longer than 255 characters: shorten it.");
    }

    if (auto text = trimmedText(entry.text); text && base::codePointCount(*text) > manualTextLimit) {
        refuse("text", "The text must not be longer than 5000 characters.",
               "The --text is longer than 5000 characters: shorten it.");
    }

    // Days compare as "yyyy-MM-dd" texts; the zone plays no part in whether a date is real.
    if (!base::parseDayParam(entry.date, base::utcZone())) {
        refuse("date", "Pick a valid day.",
               "Invalid date " + quoted(entry.date) + " for --date: use YYYY-MM-DD, today or yesterday.");
    } else if (entry.date > today) {
        refuse("date", "The day cannot be in the future.",
               "The --date " + entry.date + " is in the future: give today or an earlier day.");
    }

    auto invalidTime = [&](std::string_view field, const std::string& text, std::string_view example) {
        if (text.empty()) {
            return "Give the " + std::string(field) + " time with " + optionOf(field) + " HH:MM.";
        }
        return "Invalid time " + quoted(text) + " for " + optionOf(field) + ": use HH:MM, such as " +
               std::string(example) + ".";
    };
    auto start = readClockTime(entry.start);
    if (!start) {
        refuse("start", "The start must be a time (HH:MM).", invalidTime("start", entry.start, "09:30"));
    }
    // An unreadable start skips the comparison, so the end is not blamed for it. Equal times are
    // refused, and so is an end past midnight: 23:30 to 00:15 compares as 1410 against 15 minutes.
    if (hasEnd(entry)) {
        auto end = readClockTime(*entry.end);
        if (!end) {
            refuse("end", "The end must be a time (HH:MM).", invalidTime("end", *entry.end, "10:30"));
        } else if (start && *end <= *start) {
            // Compared on the wall clock, as the user typed them: the instants may coincide when both
            // fall in a daylight-saving gap.
            refuse("end", "The end must be after the start.",
                   "The --end time " + *entry.end + " is not after the --start time " + entry.start +
                       ": give a later end.");
        }
    }
    return errors;
}

ManualEventValues readManualEntry(const ManualEntry& entry, const store::Settings& settings,
                                  EntryWording wording) {
    const std::string& zoneName = settings.timezone;
    const base::Zone zone = settings.zone;
    auto today = base::formatDay(base::Clock::now(), zone);
    // Throwing here is what allows the code below to dereference the parsed day and times without
    // testing them again.
    if (auto errors = manualEntryMessages(entry, today, wording); !errors.empty()) {
        throw ManualEntryError(std::move(errors));
    }

    // Parsing and converting back use the same zone, so the calendar day comes out as typed.
    // Mixing in the configured zone at one of the two steps could move it to a neighbouring day.
    auto day = base::localDate(*base::parseDayParam(entry.date, base::utcZone()), base::utcZone());
    // Both times are tested before anything is thrown, so an entry with start and end inside the
    // gap gets a message for each.
    std::vector<FieldMessage> skipped;
    if (auto message =
            skippedTimeMessage(day, *readClockTime(entry.start), zone, zoneName, "start", wording)) {
        skipped.push_back({"start", *message});
    }
    if (hasEnd(entry)) {
        if (auto message =
                skippedTimeMessage(day, *readClockTime(*entry.end), zone, zoneName, "end", wording)) {
            skipped.push_back({"end", *message});
        }
    }
    if (!skipped.empty()) {
        throw ManualEntryError(std::move(skipped));
    }
    // A call is stored under the type "meeting"; the other kind that passes the check keeps its
    // name.
    ManualEventValues values{
        .type = entry.kind == "call" ? "meeting" : "note",
        .title = base::trim(entry.title),
        .detail = trimmedText(entry.text),
        .occurredAt = localInstant(day, *readClockTime(entry.start), zone),
        .endedAt = std::nullopt,
        .ref = std::nullopt,
    };
    if (hasEnd(entry)) {
        values.endedAt = localInstant(day, *readClockTime(*entry.end), zone);
    }
    // The keys of every Jira account's projects, each found key scoped to its site.
    const collect::TicketScopes scopes(settings);
    // The title is passed ahead of the detail, which decides which key counts as the first.
    // `detail` is a view into `values.detail`, so that text must not change before the search is
    // done.
    sources::TicketRefs refs(scopes.projectKeys());
    std::optional<std::string_view> detail;
    if (values.detail) {
        detail = *values.detail;
    }
    values.ref = scopes.scoped(refs.find({std::string_view(values.title), detail}));
    return values;
}

// Every call draws a new identifier, so adding the same entry twice does not reuse one.
std::int64_t addManualEntry(const store::Database& db, const store::Settings& settings,
                            const ManualEntry& entry, EntryWording wording) {
    auto values = readManualEntry(entry, settings, wording);
    return store::insertManualEvent(db, values, randomUuid());
}

// The row is chosen by the `id` argument; `entry.id` is not consulted. The entry goes through the
// same checks as a new one, with the dialog's wording.
bool updateManualEntry(const store::Database& db, const store::Settings& settings, std::int64_t id,
                       const ManualEntry& entry) {
    return store::updateManualEvent(db, id, readManualEntry(entry, settings));
}

bool deleteManualEntry(const store::Database& db, std::int64_t id) {
    return store::deleteManualEvent(db, id);
}

std::string randomUuid() {
    // libsodium has to be initialized before its random generator is used.
    base::ensureSodium();
    std::array<unsigned char, 16> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    // The mask keeps the low four bits and the OR sets the high ones: 0xA7 becomes 0x07, then
    // 0x47, so the third group of the text starts with 4.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits: 32 digits
        // and 4 dashes fill the 36 reserved characters.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        text += hex[bytes[i] >> 4];
        text += hex[bytes[i] & 0x0F];
    }
    return text;
}

std::string proposedStart(std::string_view day, base::Zone zone) {
    // The clock is read once, so the day compared and the time returned belong to the same moment
    // even around midnight.
    auto now = base::Clock::now();
    if (day == base::formatDay(now, zone)) {
        return base::formatLocal(now, zone, "%H:%M");
    }
    return "09:00";
}

}  // namespace mirelda::app
