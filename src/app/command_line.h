#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.h"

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

struct Command {
    std::string_view name;
    std::string_view usage;    // e.g. "collect [--date DAY | --from DAY [--to DAY]]"
    std::string_view summary;  // one line for --help
    int (*run)(CommandContext& context);
};

// Every command of the command line, in the order --help lists them.
const std::vector<Command>& commands();

struct GlobalOption {
    std::string usage;    // e.g. "--config-dir DIR"
    std::string summary;  // one line for --help
};

// The global options --help lists, in its order. The options only the tests and the build use
// (--automation, --help-man, --help-bash-completion) stay out of it.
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

// Helpers for the commands' own arguments.
// Reads "--name VALUE" or "--name=VALUE" at args[i]; advances i past the value.
std::optional<std::string> optionValue(const std::vector<std::string>& args, std::size_t& i,
                                       std::string_view name);

}  // namespace mirelda::app
