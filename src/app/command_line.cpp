/*
 * Turns the process's arguments into one run of the program and its exit status. runCommandLine
 * reads the global options up to the first word that is not an option, applies the folder and the
 * cookie jar, then either opens the window or looks the word up in the table that commands()
 * returns and calls its handler with a CommandContext. The help printed here walks that same
 * table. Handlers come back for their option values, settings and database, and report bad usage
 * by throwing UsageError, which becomes exitRefused.
 */
#include "app/command_line.h"

#include <algorithm>
#include <ostream>

#include "app/command_docs.h"
#include "app/program_files.h"
#include "base/errors.h"
#include "base/identity.h"
#include "base/text.h"
#include "net/endpoints.h"
#include "net/http_service.h"
#include "store/database.h"
#include "store/migrations.h"

namespace mirelda::app {

using base::errorMessage;

using base::productDescription;
using base::productName;
using base::productVersion;
using base::UsageError;
namespace {

void printHelp(std::ostream& out) {
    out << productName << " " << productVersion << ": " << productDescription << "\n\n"
        << "Usage: mirelda [global options] [command] [arguments]\n"
        << "Without a command, opens the window.\n\n"
        << "Commands:\n";
    for (const auto& command : commands()) {
        out << "  " << command.usage << "\n      " << command.summary << "\n";
    }
    out << "\nGlobal options:\n";
    // Summaries start 21 characters after the indent: "--config-dir DIR" has 16, so 5 spaces
    // follow. The inner std::min leaves a longer usage one space, where the unsigned subtraction
    // would otherwise wrap round to a huge count.
    constexpr std::size_t usageWidth = 21;
    for (const auto& option : globalOptions()) {
        out << "  " << option.usage
            << std::string(usageWidth - std::min(usageWidth - 1, option.usage.size()), ' ') << option.summary
            << "\n";
    }
    out << "\nmirelda help COMMAND (or mirelda COMMAND --help) prints the help of a command with its "
           "examples.\n";
}

// Matches the exact name, case included, and returns null when there is none. The pointer goes
// into the static table, so it stays valid after the call.
const Command* commandNamed(std::string_view name) {
    for (const auto& command : commands()) {
        if (command.name == name) {
            return &command;
        }
    }
    return nullptr;
}

// Shared by helpCommand, which throws it, and runCommandLine, which prints it, so both refuse an
// unknown name in the same words.
std::string unknownCommandMessage(std::string_view name) {
    return "Unknown command \"" + std::string(name) + "\". See mirelda --help.";
}

}  // namespace

int helpCommand(CommandContext& context) {
    const auto& a = context.args;
    // Refused rather than ignored: the UsageError ends in runCommandLine as exitRefused, with
    // nothing printed on standard output.
    if (a.size() > 1) {
        throw UsageError("Unknown argument " + a[1] + ". Usage: mirelda help [COMMAND]");
    }
    if (a.empty()) {
        printHelp(context.out);
        return exitSuccess;
    }
    const Command* command = commandNamed(a.front());
    if (!command) {
        throw UsageError(unknownCommandMessage(a.front()));
    }
    context.out << commandHelp(*command);
    return exitSuccess;
}

// Built on the first call and kept, so the endpoint names are joined once; the separator is empty
// before the first name, giving "a, b" for a and b.
const std::vector<GlobalOption>& globalOptions() {
    static const std::vector<GlobalOption> list = [] {
        std::string services;
        for (const auto& name : net::endpointNames()) {
            services += (services.empty() ? "" : ", ") + name;
        }
        return std::vector<GlobalOption>{
            {"--config-dir DIR", "keep the database in DIR instead of the per-user configuration folder"},
            {"--endpoint NAME=URL", "use another address for a service (" + services + ")"},
            {"--version", "print the version"},
            {"--help", "print this help"},
        };
    }();
    return list;
}

// With "--date", "--date=x" gives x, "--date=" gives an empty value that the caller must check,
// and "--dates" gives nothing because the character after the name is not "=". In the two-argument
// form i ends on the value, so the caller's own ++i moves to the next argument; the value is taken
// even when it starts with a dash.
std::optional<std::string> optionValue(const std::vector<std::string>& args, std::size_t& i,
                                       std::string_view name) {
    const std::string& arg = args[i];
    if (arg == name) {
        if (i + 1 >= args.size()) {
            throw UsageError("The option " + std::string(name) + " needs a value.");
        }
        i += 1;
        return args[i];
    }
    if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
        return arg.substr(name.size() + 1);
    }
    return std::nullopt;
}

// The warning goes to context.err, so output redirected from context.out holds only the command's
// result.
store::Settings loadCommandSettings(const CommandContext& context, const store::Database& db) {
    auto settings = store::parseSettings(store::loadSettings(db));
    if (auto warning = store::unknownZoneWarning(settings)) {
        // The zone's name was typed or left by someone: it reaches the terminal inert.
        context.err << base::terminalText(*warning) << "\n";
    }
    return settings;
}

store::Database openProgramDatabase(const CommandContext& context, DatabaseUse use) {
    constexpr const char* name = "mirelda.db";
    // A folder, file or disk that cannot be written still lets the commands read: the database is
    // opened for reading, and a command that writes fails at its first write with why.
    auto db = [&] {
        try {
            return store::openDatabase(name);
        } catch (const store::DatabaseWriteError&) {
            auto path = store::databaseFilePath();
            std::error_code ec;
            // Reading alone is no help to a collect command, nor when there is no file to read
            // yet, so the first error goes on to the caller. Passing ec keeps exists() from
            // throwing another error in its place.
            if (use == DatabaseUse::collect || !path || !std::filesystem::exists(*path, ec)) {
                throw;
            }
            return store::openDatabaseReadOnly(name);
        }
    }();
    try {
        store::runMigrations(db, [&context, &db] {
            context.err << "Another Mirelda is updating the database " << db.path().string()
                        << "; waiting for it to finish." << std::endl;
        });
    } catch (const store::NewerDatabaseError& newer) {
        // Closed before the same file is opened again for reading, with the reason it is newer
        // passed along; a collect command gets the error instead.
        db.close();
        if (use == DatabaseUse::collect) {
            throw;
        }
        return store::openDatabaseReadOnly(name, newer.what());
    }
    return db;
}

int runCommandLine(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err,
                   const std::function<int(const GlobalOptions&)>& openWindow) {
    GlobalOptions globals;
    // Skips the program's name; the check keeps an empty argv from stepping past its end.
    std::vector<std::string> args(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
    std::size_t i = 0;
    try {
        // Options take effect in order and the first word without a leading dash ends the loop, so
        // later options belong to the command. --version and the help options return at once,
        // leaving what follows them unchecked.
        for (; i < args.size(); ++i) {
            const std::string& arg = args[i];
            if (arg == "--version") {
                out << productName << " " << productVersion << "\n";
                return exitSuccess;
            }
            if (arg == "--help" || arg == "-h") {
                printHelp(out);
                return exitSuccess;
            }
            // The build writes the manual page and the shell completion from the same tables as --help.
            if (arg == "--help-man") {
                out << manualPage();
                return exitSuccess;
            }
            if (arg == "--help-bash-completion") {
                out << bashCompletion();
                return exitSuccess;
            }
            if (arg == "--help-zsh-completion") {
                out << zshCompletion();
                return exitSuccess;
            }
            if (arg == "--help-fish-completion") {
                out << fishCompletion();
                return exitSuccess;
            }
            if (arg == "--automation") {
                globals.automation = true;
            } else if (auto dir = optionValue(args, i, "--config-dir")) {
                if (dir->empty()) {
                    throw UsageError("The option --config-dir needs a folder.");
                }
                globals.configDir = *dir;
            } else if (auto endpoint = optionValue(args, i, "--endpoint")) {
                // Only the first "=" separates, so a URL may hold more: "x=y=z" gives the name x
                // and the address y=z.
                auto eq = endpoint->find('=');
                if (eq == std::string::npos) {
                    throw UsageError("Write the option as --endpoint NAME=URL.");
                }
                net::setEndpoint(endpoint->substr(0, eq), endpoint->substr(eq + 1));
                globals.endpoints.emplace_back(endpoint->substr(0, eq), endpoint->substr(eq + 1));
            } else if (arg.starts_with("-")) {
                throw UsageError("Unknown option " + arg + ". See mirelda --help.");
            } else {
                break;
            }
        }
    } catch (const UsageError& e) {
        err << e.what() << "\n";
        return exitRefused;
    }

    // Done after the loop, so the last --config-dir wins, and before the cookie jar's path is
    // asked for or a command runs, so that they find the chosen folder.
    if (globals.configDir) {
        store::setConfigDirectory(globals.configDir);
    }
    try {
        net::setDefaultCookieJar(cookieJarPath());
    } catch (const std::exception&) {
        // Without a configuration folder the cookies last for this run only.
    }
    // Nothing but global options was given. What openWindow throws is not caught here and reaches
    // the caller.
    if (i == args.size()) {
        return openWindow(globals);
    }

    const std::string& name = args[i];
    const Command* command = commandNamed(name);
    if (!command) {
        err << unknownCommandMessage(name) << "\n";
        return exitRefused;
    }
    CommandContext context{
        globals, std::vector<std::string>(args.begin() + static_cast<long>(i) + 1, args.end()), out, err};
    // --help or -h among a command's arguments prints its help instead of running it, so that
    // `mirelda import-legacy --help` never takes --help for a file.
    if (asksForHelp(*command, context.args)) {
        out << commandHelp(*command);
        return exitSuccess;
    }
    // The handler's own status is returned as it is; a UsageError gives 2 and another
    // std::exception 1, so scripts can tell a wrong call from a failed one.
    try {
        return command->run(context);
    } catch (const UsageError& e) {
        err << e.what() << "\n";
        return exitRefused;
    } catch (const std::exception& e) {
        // A failure may quote a service's answer: its control characters must not reach the terminal.
        err << base::terminalText(errorMessage(e)) << "\n";
        return exitFailure;
    }
}

}  // namespace mirelda::app
