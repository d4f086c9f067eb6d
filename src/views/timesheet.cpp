/*
 * Builds a day's timesheet from its events and writes timesheets out as text, CSV or JSON.
 * dayTimesheet walks the events once to gather what was done per line name, joins that by name to
 * the rounded time estimate, then lays the user's corrections over the result. The lines it
 * returns are the input of writeTimesheet, which hands them to one branch per format. The JSON
 * branch and timesheetJsonSchema describe the same shape separately, so a field changed in one has
 * to change in the other.
 */
#include "views/timesheet.h"

#include <nlohmann/json.hpp>

#include <map>
#include <unordered_map>

#include "base/text.h"
#include "standup/summary_meetings.h"
#include "standup/summary_phrases.h"
#include "standup/ticket_activity.h"
#include "standup/title_cleaning.h"
#include "standup/unicode_text.h"

namespace mirelda::views {

namespace {

using standup::TimeBasis;

// A timesheet's cell stays short: the stand-up line of a busy ticket can run long.
constexpr std::size_t descriptionLimit = 160;

// What the day's stand-up says of one line: the activity of its work and its meetings.
struct LineFacts {
    // Stays empty for a line that has had only meetings, which is how descriptionOf and titleOf
    // know there is no work to name.
    std::optional<standup::TicketActivity> activity;
    std::vector<std::string> meetings;
    std::optional<std::string> meetingTitle;  // of its first meeting
};

// Puts the phrases of the work first and the meetings after them in event order, joined by ", ".
// The limit applies to the joined text, not to each part.
std::string descriptionOf(const LineFacts& facts) {
    std::vector<std::string> parts;
    if (facts.activity) {
        // Activity that is only reviews is told by the single phrase for reviews given instead of
        // the general list.
        auto phrases = standup::isReviewOnly(*facts.activity)
                           ? std::vector<standup::Phrase>{standup::reviewsGivenPhrase(*facts.activity)}
                           : standup::activityPhrases(*facts.activity);
        // An empty text is left out, since an empty part would still get its ", " in the join.
        if (auto text = standup::phrasesText(phrases); !text.empty()) {
            parts.push_back(std::move(text));
        }
    }
    parts.insert(parts.end(), facts.meetings.begin(), facts.meetings.end());
    return standup::unicode::cutText(base::join(parts, ", "), descriptionLimit);
}

// Tries the sources in order of preference: the stored title, the title seen in the day's
// activity, then that of the first meeting. Only the last two go through cleanTitle. The result is
// empty when none is known, and `facts` may be null, as it is for a line that a correction adds.
std::string titleOf(const std::string& ticket, bool isTicketKey, const store::TicketTitleMap& titles,
                    const LineFacts* facts) {
    if (!isTicketKey) {
        return ticket;
    }
    // A ticket can be in the map without a title, so both the entry and its value are tested
    // before the other sources are passed over.
    if (auto it = titles.find(ticket); it != titles.end() && it->second) {
        return *it->second;
    }
    if (facts && facts->activity && facts->activity->title) {
        return standup::cleanTitle(*facts->activity->title);
    }
    return facts && facts->meetingTitle ? standup::cleanTitle(*facts->meetingTitle) : std::string();
}

}  // namespace

std::vector<TimesheetLine> dayTimesheet(const std::vector<store::Event>& events, base::Instant dayStart,
                                        base::Instant dayEnd, base::Zone zone,
                                        const store::TicketTitleMap& titles,
                                        const std::vector<store::TimeCorrection>& corrections,
                                        const standup::TimeRule& rule) {
    // Keyed by the name timeLineOf gives, which has to be the name the estimate uses for the same
    // line, because the two are joined on it below.
    std::unordered_map<std::string, LineFacts> facts;
    for (const auto& e : events) {
        auto name = standup::timeLineOf(e);
        if (!name) {
            continue;
        }
        // Creates the entry on the first event of this name. Later events of the same name add to
        // it.
        LineFacts& line = facts[name->ticket];
        if (e.type == "meeting") {
            if (!line.meetingTitle) {
                line.meetingTitle = e.title;
            }
            if (auto text = standup::meetingText(e); !text.empty()) {
                line.meetings.push_back(std::move(text));
            }
            // A meeting never reaches the activity, so it shows up in the description through its
            // own text only.
            continue;
        }
        // The first event that is no meeting both starts the activity and is then added to it,
        // like those that follow.
        if (!line.activity) {
            line.activity = standup::startActivity(e);
        }
        standup::addEvent(*line.activity, e);
    }

    // The day as written in `zone`. Corrections are matched against this string, so both must have
    // the same "yyyy-MM-dd" form.
    std::string day = base::formatDay(dayStart, zone);
    // Rounding comes before the corrections, so a corrected figure is kept exactly as the user
    // gave it.
    auto times = standup::roundTimes(standup::estimateDayTime(events, dayStart, dayEnd, rule), rule.round,
                                     rule.workingDay);
    std::vector<TimesheetLine> lines;
    lines.reserve(times.size());
    for (const auto& time : times) {
        auto found = facts.find(time.ticket);
        // Null when no event was gathered under this name; the line then has an empty description.
        const LineFacts* lineFacts = found == facts.end() ? nullptr : &found->second;
        lines.push_back({.day = day,
                         .ticket = time.ticket,
                         .isTicketKey = time.isTicketKey,
                         .title = titleOf(time.ticket, time.isTicketKey, titles, lineFacts),
                         .minutes = time.minutes,
                         .basis = time.basis,
                         .estimate = std::nullopt,
                         .description = lineFacts ? descriptionOf(*lineFacts) : std::string()});
    }
    // For example, a line estimated at 90 minutes with a correction of 60 ends with minutes 60,
    // estimate 90 and basis correction. A correction for a ticket without a line adds one with no
    // estimate.
    for (const auto& correction : corrections) {
        if (correction.day != day) {
            continue;
        }
        auto line = std::find_if(lines.begin(), lines.end(),
                                 [&](const TimesheetLine& l) { return l.ticket == correction.ticket; });
        if (line == lines.end()) {
            bool isKey = standup::looksLikeTicketKey(correction.ticket);
            lines.push_back({.day = day,
                             .ticket = correction.ticket,
                             .isTicketKey = isKey,
                             .title = titleOf(correction.ticket, isKey, titles, nullptr),
                             .minutes = 0,
                             .basis = TimeBasis::correction,
                             .estimate = std::nullopt,
                             .description = {}});
            // push_back invalidates the iterator, so it is taken again, now at the new line, for
            // the assignments after the branch.
            line = std::prev(lines.end());
        } else {
            // Must come before minutes is overwritten, or the estimate would be lost.
            line->estimate = line->minutes;
        }
        line->minutes = correction.minutes;
        line->basis = TimeBasis::correction;
    }
    return lines;
}

// The comparison is exact and case-sensitive: "CSV" gives none.
std::optional<TimesheetFormat> parseTimesheetFormat(std::string_view name) {
    if (name == "text") {
        return TimesheetFormat::text;
    }
    if (name == "csv") {
        return TimesheetFormat::csv;
    }
    if (name == "json") {
        return TimesheetFormat::json;
    }
    return std::nullopt;
}

// Uses ordered_json so that the keys come out in the order written here. With additionalProperties
// false, a field that writeTimesheet adds makes its documents fail this schema until it is listed
// here too.
std::string timesheetJsonSchema() {
    nlohmann::ordered_json line = {
        {"type", "object"},
        {"required", {"day", "ticket", "title", "minutes", "basis", "description"}},
        {"additionalProperties", false},
        {"properties",
         {
             {"day", {{"type", "string"}, {"pattern", "^[0-9]{4}-[0-9]{2}-[0-9]{2}$"}}},
             {"ticket",
              {{"type", {"string", "null"}},
               {"description", "The ticket key; null for a line that is no ticket."}}},
             {"title", {{"type", "string"}}},
             {"minutes", {{"type", "integer"}, {"minimum", 0}}},
             {"basis", {{"enum", {"estimate", "meeting", "call", "correction"}}}},
             {"description", {{"type", "string"}}},
         }},
    };
    nlohmann::ordered_json schema = {
        {"$schema", "https://json-schema.org/draft/2020-12/schema"},
        {"title", "Mirelda timesheet"},
        {"type", "object"},
        {"required", {"schemaVersion", "from", "to", "roundMinutes", "lines"}},
        {"additionalProperties", false},
        {"properties",
         {
             {"schemaVersion", {{"const", timesheetSchemaVersion}}},
             {"from", {{"type", "string"}, {"pattern", "^[0-9]{4}-[0-9]{2}-[0-9]{2}$"}}},
             {"to", {{"type", "string"}, {"pattern", "^[0-9]{4}-[0-9]{2}-[0-9]{2}$"}}},
             {"roundMinutes", {{"type", "integer"}, {"minimum", 1}}},
             {"lines", {{"type", "array"}, {"items", line}}},
         }},
    };
    return schema.dump(2) + "\n";
}

namespace {

// Puts the comma before each field but the first, and ends the row with CRLF as the header row
// does.
std::string csvRow(const std::vector<std::string>& fields, CsvCells cells) {
    std::string row;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        row += i ? "," : "";
        row += csvField(fields[i], cells);
    }
    return row + "\r\n";
}

// Goes over the lines twice because a day's heading, printed before its lines, already holds their
// total: lines of 90 and 30 minutes need 120 in the heading. Lines of one day must be adjacent, as
// a heading is written whenever the day changes.
std::string textForm(const std::vector<TimesheetLine>& lines) {
    std::string out;
    std::map<std::string, std::int64_t> totals;
    for (const auto& line : lines) {
        totals[line.day] += line.minutes;
    }
    std::string day;
    for (const auto& line : lines) {
        if (line.day != day) {
            day = line.day;
            out += (out.empty() ? "" : "\n") + day + " (" + standup::durationText(totals[day]) + ")\n";
        }
        // Without a ticket key the title alone is shown. With a key but no title the head ends in
        // a space, which the trim below removes.
        std::string head = line.isTicketKey ? line.ticket + " " + line.title : line.title;
        out += "  " + std::string(standup::unicode::trimWhiteSpace(head)) + ": " +
               standup::durationText(line.minutes) + " (" + std::string(standup::timeBasisName(line.basis)) +
               ")";
        if (!line.description.empty()) {
            out += " — " + line.description;
        }
        out += "\n";
    }
    return out.empty() ? "No time recorded for these days.\n" : out;
}

}  // namespace

std::string writeTimesheet(TimesheetFormat format, const TimesheetSpan& span,
                           const std::vector<TimesheetLine>& lines, CsvCells cells) {
    switch (format) {
        case TimesheetFormat::text:
            return textForm(lines);
        case TimesheetFormat::csv: {
            std::string out = "day,ticket,title,minutes,basis,description\r\n";
            for (const auto& line : lines) {
                out += csvRow({line.day, line.isTicketKey ? line.ticket : std::string(), line.title,
                               std::to_string(line.minutes), std::string(standup::timeBasisName(line.basis)),
                               line.description},
                              cells);
            }
            return out;
        }
        case TimesheetFormat::json: {
            // Made an array explicitly so that a timesheet without lines gives [] and not null.
            auto array = nlohmann::ordered_json::array();
            for (const auto& line : lines) {
                array.push_back({
                    {"day", line.day},
                    {"ticket",
                     line.isTicketKey ? nlohmann::ordered_json(line.ticket) : nlohmann::ordered_json()},
                    {"title", line.title},
                    {"minutes", line.minutes},
                    {"basis", standup::timeBasisName(line.basis)},
                    {"description", line.description},
                });
            }
            nlohmann::ordered_json document = {{"schemaVersion", timesheetSchemaVersion},
                                               {"from", span.first},
                                               {"to", span.last},
                                               {"roundMinutes", span.roundMinutes},
                                               {"lines", array}};
            // A service's text may hold bytes that are not UTF-8: they become U+FFFD.
            return withTerminalCodesEscaped(
                       document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)) +
                   "\n";
        }
    }
    // Each format returns from its own case, so this is reached only by a value that is none of
    // the enumerators.
    return {};
}

}  // namespace mirelda::views
