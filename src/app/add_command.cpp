/*
 * Turns the arguments of `add` into a manual entry, stores it and prints a line with its id. The
 * arguments are read in full before the database is opened, so an unknown one is refused without
 * touching it. The day is settled after the settings are loaded, because the relative words and
 * the default day both depend on their time zone.
 */
#include "app/add_command.h"

#include <ostream>

#include "app/manual_entries.h"
#include "base/errors.h"
#include "base/text.h"
#include "base/time.h"
#include "store/migrations.h"
#include "store/settings.h"

namespace mirelda::app {

using base::Clock;
using base::formatDay;
using base::parseDay;
using base::toLowerAscii;
using base::trim;
using base::UsageError;
using base::Zone;
namespace {

constexpr std::string_view addUsage =
    "mirelda add call|note --title TEXT [--text TEXT] [--date DAY] --start HH:MM [--end HH:MM]";

// The command line also takes "today" and "yesterday", as `collect` does; anything else is left for
// the entry's own check of the day.
std::string dayText(const std::string& text, Zone zone) {
    // Case and surrounding blanks don't matter for the two words: " Today " gives today's date in
    // the zone. Other text goes back untrimmed.
    auto word = toLowerAscii(trim(text));
    if (word == "today" || word == "yesterday") {
        return formatDay(parseDay(word, zone), zone);
    }
    return text;
}

}  // namespace

int addCommand(CommandContext& context) {
    const auto& a = context.args;
    app::ManualEntry entry;
    std::optional<std::string> day;
    std::size_t i = 0;
    // The kind is taken from the first place only; a stray word further on ends in the unknown
    // argument error. An option given twice keeps its last value.
    if (!a.empty() && !a.front().starts_with("-")) {
        entry.kind = a.front();
        i = 1;
    }
    for (; i < a.size(); ++i) {
        if (auto title = optionValue(a, i, "--title")) {
            entry.title = *title;
        } else if (auto text = optionValue(a, i, "--text")) {
            entry.text = *text;
        } else if (auto date = optionValue(a, i, "--date")) {
            day = *date;
        } else if (auto start = optionValue(a, i, "--start")) {
            entry.start = *start;
        } else if (auto end = optionValue(a, i, "--end")) {
            entry.end = *end;
        } else {
            throw UsageError("Unknown argument " + a[i] + ". Usage: " + std::string(addUsage));
        }
    }

    auto db = openProgramDatabase(context);
    auto settings = loadCommandSettings(context, db);
    const Zone zone = settings.zone;
    entry.date = day ? dayText(*day, zone) : formatDay(Clock::now(), zone);
    auto id = app::addManualEntry(db, settings, entry, EntryWording::commandLine);
    context.out << "Added the " << entry.kind << " on " << entry.date << " at " << entry.start << " (id "
                << id << ").\n";
    return exitSuccess;
}

}  // namespace mirelda::app
