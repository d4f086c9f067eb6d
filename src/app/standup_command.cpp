#include <ostream>

#include "app/command_line.h"
#include "app/commands.h"
#include "app/pages/day_page_loader.h"
#include "base/errors.h"
#include "base/text.h"
#include "base/time.h"
#include "store/migrations.h"
#include "store/settings.h"
#include "views/day_page_model.h"

namespace mirelda::app {

using base::formatDay;
using base::parseDay;
using base::UsageError;

namespace {

constexpr std::string_view standupUsage = "mirelda standup [--date DAY] [--highlighted]";

}  // namespace

// Prints the stand-up exactly as the day page's copy button copies it: the page model is built the
// same way, from the same parameters.
int runStandupCommand(CommandContext& context) {
    std::optional<std::string> day;
    bool highlighted = false;
    const auto& a = context.args;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (auto value = optionValue(a, i, "--date")) {
            day = *value;
        } else if (a[i] == "--highlighted") {
            highlighted = true;
        } else {
            throw UsageError("Unknown argument " + a[i] + ". Usage: " + std::string(standupUsage));
        }
    }

    auto db = openProgramDatabase(context);
    auto settings = loadCommandSettings(context, db);
    views::DayPageParams params{.date = std::nullopt, .month = std::nullopt, .highlighted = highlighted};
    if (day) {
        // The page quietly falls back to the stand-up day on a malformed date; a command says so.
        params.date = formatDay(parseDay(*day, settings.zone), settings.zone);
    }
    auto page = loadDayPage(db, settings, params);
    if (page.standup.text.empty()) {
        context.err << "Nothing to tell for " << formatDay(page.date, page.zone) << ": no activity"
                    << (highlighted ? " highlighted" : "") << " and no open work.\n";
        return exitSuccess;
    }
    // The titles in it are others' text: they reach the terminal without their control characters.
    context.out << base::terminalText(page.standup.text) << "\n";
    return exitSuccess;
}

}  // namespace mirelda::app
