#include <unistd.h>

#include <charconv>
#include <iostream>
#include <ostream>

#include "app/command_line.h"
#include "app/commands.h"
#include "base/errors.h"
#include "base/text.h"
#include "base/time.h"
#include "store/event_search.h"
#include "store/migrations.h"
#include "store/search_index.h"
#include "store/settings.h"
#include "views/calendar_names.h"
#include "views/day_page_model.h"
#include "views/search_page.h"

namespace mirelda::app {

using base::UsageError;

namespace {

constexpr std::string_view searchUsage = "mirelda search TEXT [--limit N]";
constexpr std::size_t defaultSearchLimit = 200;

std::size_t readLimit(const std::string& text) {
    std::size_t limit = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
    // The end check refuses trailing characters: "20x" parses as 20 but stops at the x. An empty
    // text, a minus sign or a number too large for size_t sets `error`.
    if (error != std::errc() || end != text.data() + text.size() || limit == 0) {
        throw UsageError("Invalid limit \"" + text + "\": give a whole number of at least 1.");
    }
    return limit;
}

// A title is one line on the terminal whatever the service put in it, and never acts on the terminal.
std::string oneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r' || c == '\t') {
            c = ' ';
        }
    }
    return base::terminalText(text);
}

// Someone waits at a terminal: rather than answer from an index still being prepared, the command
// finishes it (a few seconds for a long history), showing how far it is on one line. A script, cron or a
// pipe gets the answer at once with the note of what may be missing.
bool watchedByAPerson(const CommandContext& context) {
    return &context.err == &std::cerr && isatty(STDERR_FILENO) == 1;
}

void finishSearchIndex(CommandContext& context, const store::Database& db) {
    auto show = [&](const std::string& text) { context.err << "\r\033[K" << text << std::flush; };
    try {
        store::prepareSearchIndex(db, {}, [&](const store::SearchIndexProgress& progress) {
            show("Preparing the search index: " + std::to_string(progress.percent) + " %");
        });
        show("Preparing the search index: done.\n");
    } catch (const store::DatabaseError& e) {
        // The search still answers from what is indexed, with the note.
        show("The search index could not be prepared now: " + base::errorMessage(e) + "\n");
    }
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
    if (base::isBlank(text)) {
        throw UsageError("Give the text to search for. Usage: " + std::string(searchUsage));
    }

    auto db = openProgramDatabase(context);
    if (!store::searchIndexProgress(db).complete && watchedByAPerson(context)) {
        finishSearchIndex(context, db);
    }
    auto zone = loadCommandSettings(context, db).zone;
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
    if (auto preparing = views::searchPreparingText(result.index)) {
        context.err << *preparing << "\n";
    }
    for (const auto& note : store::searchNotes(result)) {
        context.err << note << "\n";
    }
    if (result.events.empty()) {
        context.err << "No event matches \"" << oneLine(base::quotedStart(text)) << "\".\n";
    } else if (more > 0) {
        context.err << (result.totalCapped ? "More than " : "") << more
                    << " more not shown: raise --limit or add words.\n";
    }
    return exitSuccess;
}

}  // namespace mirelda::app
