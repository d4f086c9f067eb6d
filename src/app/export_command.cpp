#include <algorithm>
#include <optional>
#include <ostream>

#include "app/command_line.h"
#include "app/commands.h"
#include "app/program_files.h"
#include "base/atomic_file.h"
#include "base/errors.h"
#include "base/text.h"
#include "base/time.h"
#include "store/event_search.h"
#include "store/event_store.h"
#include "store/migrations.h"
#include "store/settings.h"
#include "store/tickets.h"
#include "views/day_page_model.h"
#include "views/event_export.h"

namespace mirelda::app {

using base::UsageError;

namespace {

constexpr std::string_view exportUsage =
    "mirelda export --from DAY [--to DAY] [--format csv|json|markdown] [--highlighted] [--raw-cells] "
    "[--output FILE [--force]]";

}  // namespace

// Writes the events of the days from --from to --to (both included, in the configured zone) as they
// are read, so a span of years goes out without being held in memory.
int exportCommand(CommandContext& context) {
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::optional<std::string> output;
    views::ExportFormat format = views::ExportFormat::csv;
    auto filter = store::EventFilter::all;
    auto existing = base::Existing::keep;
    auto cells = views::CsvCells::neutralised;
    const auto& a = context.args;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (auto day = optionValue(a, i, "--from")) {
            from = *day;
        } else if (auto lastDay = optionValue(a, i, "--to")) {
            to = *lastDay;
        } else if (auto name = optionValue(a, i, "--format")) {
            auto parsed = views::parseExportFormat(*name);
            if (!parsed) {
                throw UsageError("Unknown format \"" + *name + "\": use csv, json or markdown.");
            }
            format = *parsed;
        } else if (auto file = optionValue(a, i, "--output")) {
            if (file->empty()) {
                throw UsageError("The option --output needs a file name.");
            }
            output = *file;
        } else if (a[i] == "--highlighted") {
            filter = store::EventFilter::highlightedOnly;
        } else if (a[i] == "--raw-cells") {
            cells = views::CsvCells::raw;
        } else if (a[i] == "--force") {
            existing = base::Existing::replace;
        } else {
            throw UsageError("Unknown argument " + a[i] + ". Usage: " + std::string(exportUsage));
        }
    }
    if (!from) {
        throw UsageError("Give the first day with --from. Usage: " + std::string(exportUsage));
    }

    if (output) {
        refuseProgramFile(*output);
    }
    auto db = openProgramDatabase(context);
    auto settings = loadCommandSettings(context, db);
    const base::Zone zone = settings.zone;
    auto start = base::parseDay(*from, zone);
    auto last = to ? base::parseDay(*to, zone) : start;
    if (last < start) {
        throw UsageError("The day --to (" + base::formatDay(last, zone) + ") is before --from (" +
                         base::formatDay(start, zone) + ").");
    }
    // West of UTC the last day of the year 9999 ends past the last time the database can hold.
    auto end = std::min(base::addDays(last, 1, zone), store::latestStoredTime);

    // Nothing reaches the target before the whole export is written.
    std::optional<base::AtomicFile> file;
    if (output) {
        file.emplace(*output, existing);
    }
    auto& out = context.out;
    auto tickets = store::ticketTitleMap(db);
    // A file keeps the data exact; standard output is often a terminal, which others' text must not
    // command. Each piece handed over is whole rows, so a CSV line end is never split.
    views::EventExporter exporter(
        format, zone, tickets, views::jiraSite(settings),
        [&](std::string_view text) {
            if (file) {
                file->write(text);
            } else {
                auto shown = base::terminalText(text);
                out.write(shown.data(), static_cast<std::streamsize>(shown.size()));
            }
        },
        cells);
    auto unreadable = store::forEachEvent(
        db, start, end, filter, [&exporter](store::Event&& event) { exporter.add(std::move(event)); });
    exporter.finish();
    if (file) {
        file->commit();
    } else {
        out.flush();
        if (!out) {
            throw std::runtime_error("Could not write the export.");
        }
    }
    if (unreadable > 0) {
        context.err << unreadable << " event(s) of these days are left out: their dates cannot be read.\n";
    }
    return exitSuccess;
}

}  // namespace mirelda::app
