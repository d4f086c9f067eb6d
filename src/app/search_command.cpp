#include <charconv>
#include <ostream>

#include "app/command_line.h"
#include "app/commands.h"
#include "base/errors.h"
#include "base/time.h"
#include "store/event_search.h"
#include "store/migrations.h"
#include "store/settings.h"
#include "views/calendar_names.h"
#include "views/day_page_model.h"

namespace mirelda::app {

using base::UsageError;

namespace {

constexpr std::string_view searchUsage = "mirelda search TEXT [--limit N]";
constexpr std::size_t defaultSearchLimit = 200;

std::size_t readLimit(const std::string& text) {
    std::size_t limit = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
    if (error != std::errc() || end != text.data() + text.size() || limit == 0) {
        throw UsageError("Invalid limit \"" + text + "\": give a whole number of at least 1.");
    }
    return limit;
}

// A title is one line on the terminal whatever the service put in it.
std::string oneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r' || c == '\t') {
            c = ' ';
        }
    }
    return text;
}

}  // namespace

// Prints one line per matching event, newest first: the local day and time, the source, the type, the
// ticket key when there is one, and the title.
int searchCommand(CommandContext& context) {
    std::string text;
    std::size_t limit = defaultSearchLimit;
    const auto& a = context.args;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (auto value = optionValue(a, i, "--limit")) {
            limit = readLimit(*value);
        } else if (a[i].starts_with("--")) {
            throw UsageError("Unknown argument " + a[i] + ". Usage: " + std::string(searchUsage));
        } else {
            text += text.empty() ? a[i] : " " + a[i];
        }
    }
    if (text.empty()) {
        throw UsageError("Give the text to search for. Usage: " + std::string(searchUsage));
    }

    auto db = openProgramDatabase(context);
    auto zone = base::zoneNamed(views::pageTimeZoneName(store::loadSettings(db)));
    auto result = store::searchEvents(db, text, limit);
    for (const auto& event : result.events) {
        context.out << base::formatDay(event.occurredAt, zone) << " "
                    << views::clockTime(event.occurredAt, zone) << "  " << event.source << "  " << event.type
                    << "  ";
        if (event.ref && !event.ref->empty()) {
            context.out << oneLine(*event.ref) << "  ";
        }
        context.out << oneLine(event.title) << "\n";
    }
    auto more = result.total - static_cast<std::int64_t>(result.events.size());
    if (result.events.empty()) {
        context.err << "No event matches \"" << text << "\".\n";
    } else if (more > 0) {
        context.err << (result.totalCapped ? "More than " : "") << more
                    << " more not shown: raise --limit or add words.\n";
    }
    return exitSuccess;
}

}  // namespace mirelda::app
