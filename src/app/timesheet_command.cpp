/*
 * Parses the arguments of the timesheet command and prints the timesheet of a span of days as
 * text, CSV or JSON. All arguments are read first, so a bad one stops the command before the
 * database is opened. The settings then give the time zone and the rounding rule, readTimesheet
 * gathers the lines, and the finished text goes out in one piece. Wrong input leaves as a
 * UsageError, a failed write as a runtime_error.
 */
#include <algorithm>
#include <ostream>

#include "app/command_line.h"
#include "app/commands.h"
#include "app/span_options.h"
#include "app/timesheet_reader.h"
#include "base/errors.h"
#include "base/text.h"
#include "base/time.h"
#include "store/settings.h"
#include "views/timesheet.h"

namespace mirelda::app {

using base::UsageError;

namespace {

// Several weeks hold no surprise; ten years of days would only be a typing mistake's wait.
constexpr int maxTimesheetDays = 366;

std::int64_t roundOption(const std::string& text) {
    std::int64_t minutes = 0;
    // At most four characters, all digits, get through, so std::stoll below can neither overflow
    // nor meet a sign. "0015" gives 15, "00015" is refused for its length, and "0" and "1441" fail
    // the range check.
    bool digits = !text.empty() && text.size() <= 4 &&
                  std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) {
        minutes = std::stoll(text);
    }
    if (!digits || minutes < 1 || minutes > 1440) {
        throw UsageError(
            "The option --round takes a whole number of minutes from 1 to 1440 (1 keeps the "
            "exact minutes), not \"" +
            text + "\".");
    }
    return minutes;
}

}  // namespace

std::string timesheetUsage() {
    return "timesheet [" + SpanOptions().usage() +
           "] [--format text|csv|json] [--round MINUTES] [--raw-cells] [--schema]";
}

// Prints the time per day and ticket of a span of days, estimated from the events and corrected by
// the user, without writing anything anywhere.
int timesheetCommand(CommandContext& context) {
    SpanOptions span;
    auto format = views::TimesheetFormat::text;
    // Stays empty unless --round is given, so that the rounding from the settings holds otherwise.
    std::optional<std::int64_t> round;
    auto cells = views::CsvCells::neutralised;
    bool schema = false;
    const auto& a = context.args;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (span.read(a, i)) {
            continue;
        }
        if (auto name = optionValue(a, i, "--format")) {
            auto parsed = views::parseTimesheetFormat(*name);
            if (!parsed) {
                throw UsageError("Unknown format \"" + *name + "\": use text, csv or json.");
            }
            format = *parsed;
        } else if (auto minutes = optionValue(a, i, "--round")) {
            round = roundOption(*minutes);
        } else if (a[i] == "--raw-cells") {
            cells = views::CsvCells::raw;
        } else if (a[i] == "--schema") {
            schema = true;
        } else {
            throw UsageError("Unknown argument " + a[i] + ". Usage: mirelda " + timesheetUsage());
        }
    }
    // Answered before the database is opened, as the schema depends on neither events nor
    // settings.
    if (schema) {
        context.out << views::timesheetJsonSchema();
        return exitSuccess;
    }

    auto db = openProgramDatabase(context);
    auto settings = loadCommandSettings(context, db);
    const base::Zone zone = settings.zone;
    auto today = base::localDate(base::Clock::now(), zone);
    // Without a named span this is the current week up to today: on a Wednesday, Monday to
    // Wednesday, three days.
    auto days = span.namedDays(zone).value_or(base::DaySpan::weekHolding(today).endingNoLaterThan(today));
    if (days.dayCount() > maxTimesheetDays) {
        throw UsageError("A timesheet covers at most " + std::to_string(maxTimesheetDays) +
                         " days: give a shorter span.");
    }
    auto rule = standup::timeRuleOf(settings);
    if (round) {
        rule.round = *round;
    }

    std::string first = base::formatDay(days.start(zone), zone);
    // The start of the last day itself, not days.end(), which would name the day after.
    std::string last = base::formatDay(base::startOfDay(days.last, zone), zone);
    std::size_t unreadable = 0;
    auto lines = readTimesheet(db, settings, days, rule, &unreadable);
    auto text = views::writeTimesheet(format, {.first = first, .last = last, .roundMinutes = rule.round},
                                      lines, cells);
    // Titles and descriptions are others' text: on a terminal they stay inert.
    context.out << base::terminalText(text);
    // Buffered output may fail only when it is flushed, so the stream is tested after that.
    context.out.flush();
    if (!context.out) {
        throw std::runtime_error("Could not write the timesheet.");
    }
    if (unreadable > 0) {
        // Written to the error stream to keep the notice out of the CSV or JSON.
        context.err << unreadable << " event(s) of these days are left out: their dates cannot be read.\n";
    }
    return exitSuccess;
}

}  // namespace mirelda::app
