#include <ostream>

#include "app/command_line.h"
#include "app/commands.h"
#include "app/pages/day_page_loader.h"
#include "app/span_options.h"
#include "base/errors.h"
#include "base/text.h"
#include "base/time.h"
#include "store/migrations.h"
#include "store/settings.h"
#include "views/day_page_model.h"
#include "views/standup_formats.h"

namespace mirelda::app {

using base::formatDay;
using base::UsageError;

using base::dayText;

namespace {

// The page's parameters for the span the options name: a day as the page shows a day, other days as
// a range; without a span, since the last stand-up, as the page opens.
views::DayPageParams pageParams(const SpanOptions& span, base::Zone zone, bool highlighted) {
    views::DayPageParams params{.date = std::nullopt, .month = std::nullopt, .highlighted = highlighted};
    auto days = span.namedDays(zone);
    if (!days) {
        params.standup = std::string(views::standupSpanName(views::StandupSpanChoice::sinceLast));
    } else if (span.singleDayOption()) {
        params.date = dayText(days->first);
        params.standup = std::string(views::standupSpanName(views::StandupSpanChoice::day));
    } else {
        if (days->dayCount() > views::longestStandupSpanDays) {
            throw UsageError("A stand-up tells at most " + std::to_string(views::longestStandupSpanDays) +
                             " days: give a shorter span.");
        }
        params.standup = std::string(views::standupSpanName(views::StandupSpanChoice::range));
        params.from = dayText(days->first);
        params.to = dayText(days->last);
    }
    return params;
}

}  // namespace

std::string standupUsage() {
    return "standup [" + SpanOptions(SinceLastOption::accepted).usage() +
           "] [--highlighted] [--mark] [--format text|markdown|html|slack|json] [--schema]";
}

// Prints the stand-up exactly as the day page's copy button copies it: the page model is built the
// same way, from the same parameters. --mark stores the moment as the Copy button does.
int runStandupCommand(CommandContext& context) {
    SpanOptions span(SinceLastOption::accepted);
    bool highlighted = false;
    bool mark = false;
    auto format = views::StandupFormat::text;
    bool schema = false;
    const auto& a = context.args;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (span.read(a, i)) {
            continue;
        }
        if (a[i] == "--highlighted") {
            highlighted = true;
        } else if (a[i] == "--mark") {
            mark = true;
        } else if (auto name = optionValue(a, i, "--format")) {
            auto parsed = views::parseStandupFormat(*name);
            if (!parsed) {
                throw UsageError("Unknown format \"" + base::terminalText(*name) +
                                 "\": use text, markdown, html, slack or json.");
            }
            format = *parsed;
        } else if (a[i] == "--schema") {
            schema = true;
        } else {
            throw UsageError("Unknown argument " + a[i] + ". Usage: mirelda " + standupUsage());
        }
    }
    if (schema) {
        context.out << views::standupJsonSchema();
        return exitSuccess;
    }

    auto db = openProgramDatabase(context);
    auto settings = loadCommandSettings(context, db);
    // The page quietly falls back to the stand-up day on a malformed date; a command says so.
    auto params = pageParams(span, settings.zone, highlighted);
    auto now = base::Clock::now();
    auto page = loadDayPage(db, settings, params, nullptr, now);
    if (mark) {
        markStandupCopied(db, page, page.standup, now);
    }
    if (format == views::StandupFormat::json) {
        // Scripts read the document whole, even when there is nothing to tell.
        context.out << views::standupInFormat(page, format) << "\n";
        return exitSuccess;
    }
    if (page.standup.text.empty()) {
        const auto& days = page.standupSpan.days;
        context.err << "Nothing to tell for " << dayText(days.first)
                    << (days.singleDay() ? "" : " to " + dayText(days.last)) << ": no activity"
                    << (highlighted ? " highlighted" : "") << " and no open work.\n";
        return exitSuccess;
    }
    // The titles in it are others' text: they reach the terminal without their control characters.
    context.out << base::terminalText(views::standupInFormat(page, format)) << "\n";
    return exitSuccess;
}

}  // namespace mirelda::app
