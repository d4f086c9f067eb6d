#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.h"
#include "store/settings.h"

namespace mirelda::app {

// Exit statuses of every command.
inline constexpr int exitSuccess = 0;
inline constexpr int exitFailure = 1;
inline constexpr int exitRefused = 2;

struct GlobalOptions {
    std::optional<std::filesystem::path> configDir;
    std::vector<std::pair<std::string, std::string>> endpoints;
    // Lets a WebDriver session drive the window; only end-to-end tests pass it.
    bool automation = false;
};

struct CommandContext {
    const GlobalOptions& globals;
    std::vector<std::string> args;
    std::ostream& out;
    std::ostream& err;
};

// A command line worth copying, shown by `mirelda help COMMAND` and in the manual page.
struct Example {
    std::string_view line;         // as typed, e.g. "mirelda standup --date 2025-03-07"
    std::string_view description;  // one or two sentences, each ending with a full stop
};

struct Command {
    std::string_view name;
    // The command's words and options, e.g. "collect [--date DAY | --from DAY [--to DAY]]". The completions
    // read it: "a|b" right after the command offers the words a and b, "--opt a|b" the values of --opt,
    // and a placeholder in capitals (DAY, FILE, KEY...) what it stands for.
    std::string_view usage;
    std::string_view summary;  // one line for --help, without a capital or a full stop
    int (*run)(CommandContext& context);
    std::vector<Example> examples = {};
    // Sentences that `mirelda help COMMAND` prints after the summary; may be empty.
    std::string_view details = {};
};

// Every command of the command line, in the order --help lists them.
const std::vector<Command>& commands();

// `mirelda help [COMMAND]`: the list of commands, or one command's usage, description and examples.
int helpCommand(CommandContext& context);

struct GlobalOption {
    std::string usage;    // e.g. "--config-dir DIR"
    std::string summary;  // one line for --help
};

// The global options --help lists, in its order. The options only the tests and the build use
// (--automation, --help-man and the --help-...-completion ones) stay out of it.
const std::vector<GlobalOption>& globalOptions();

// `mirelda [global options] [command] [arguments]`. Without a command, calls `openWindow`.
int runCommandLine(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err,
                   const std::function<int(const GlobalOptions&)>& openWindow);

// What a command does with the database: `read` commands also work where it cannot be written (and a
// write among them fails with why); `collect` commands store what they fetch, so they are refused
// before they fetch anything.
enum class DatabaseUse { read, collect };

// The program's database with every migration applied. While another Mirelda migrates it, the command
// waits and says so on standard error.
store::Database openProgramDatabase(const CommandContext& context, DatabaseUse use = DatabaseUse::read);

// The saved settings, read as the commands that work with them read them. A saved zone that is not
// known is said on standard error (store::unknownZoneWarning): the command counts the days in the
// machine's zone.
store::Settings loadCommandSettings(const CommandContext& context, const store::Database& db);

// Helpers for the commands' own arguments.
// Reads "--name VALUE" or "--name=VALUE" at args[i]; advances i past the value.
std::optional<std::string> optionValue(const std::vector<std::string>& args, std::size_t& i,
                                       std::string_view name);

}  // namespace mirelda::app
