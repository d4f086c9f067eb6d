#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "standup/time_estimate.h"
#include "store/event.h"
#include "store/time_correction.h"
#include "store/work_item.h"
#include "views/event_export.h"

// The time per day and ticket as the day page's "Temps" block and `mirelda timesheet` show it: the
// estimate of standup/time_estimate.h, rounded, with the user's corrections in place of it.
namespace mirelda::views {

struct TimesheetLine {
    std::string day;  // "yyyy-MM-dd"
    // What the line is for, as corrections name it: a ticket key, "Réunions", a project, or a line the
    // user added.
    std::string ticket;
    bool isTicketKey = false;
    // The ticket's title when known; for a line that is no ticket, its name.
    std::string title;
    std::int64_t minutes = 0;
    standup::TimeBasis basis = standup::TimeBasis::estimate;
    // The rounded estimate of a corrected line; none for a line the estimate did not have.
    std::optional<std::int64_t> estimate;
    // What was done, in the words of the day's stand-up line for that ticket ("3 commits, 1 commentaire")
    // and its meetings ("Sprint review (45 min)").
    std::string description;

    bool operator==(const TimesheetLine&) const = default;
};

// One day's lines: the estimate of `events` (the whole day, in timeline order) over [dayStart, dayEnd),
// rounded to `rule.round`, then `corrections` (of that day) in place of their lines' figures, a
// correction for a line the estimate lacks adding it at the end.
std::vector<TimesheetLine> dayTimesheet(const std::vector<store::Event>& events, base::Instant dayStart,
                                        base::Instant dayEnd, base::Zone zone,
                                        const store::TicketTitleMap& titles,
                                        const std::vector<store::TimeCorrection>& corrections,
                                        const standup::TimeRule& rule);

enum class TimesheetFormat { text, csv, json };
// "text", "csv" or "json"; none for anything else.
std::optional<TimesheetFormat> parseTimesheetFormat(std::string_view name);

// The version of the JSON document's shape, in its `schemaVersion`: raised when a field changes
// meaning or goes, not when one is added.
inline constexpr int timesheetSchemaVersion = 1;

// The JSON Schema (draft 2020-12) of the JSON form.
std::string timesheetJsonSchema();

struct TimesheetSpan {
    std::string first;  // "yyyy-MM-dd"
    std::string last;
    std::int64_t roundMinutes = 1;
};

// The lines as one document:
// - text: a line per day with its total, then a line per ticket: key, title, time, basis, description;
// - CSV (RFC 4180, CRLF): the header `day,ticket,title,minutes,basis,description`, then one row per
//   line, cells neutralised as `cells` says (as the event export does);
// - JSON: {schemaVersion, from, to, roundMinutes, lines: [{day, ticket, title, minutes, basis,
//   description}]}, `ticket` null for a line that is no ticket.
std::string writeTimesheet(TimesheetFormat format, const TimesheetSpan& span,
                           const std::vector<TimesheetLine>& lines, CsvCells cells = CsvCells::neutralised);

}  // namespace mirelda::views
