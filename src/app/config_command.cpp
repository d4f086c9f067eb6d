#include "app/config_command.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>

#include "app/settings_save.h"
#include "base/errors.h"
#include "base/text.h"
#include "store/migrations.h"
#include "store/secret_protection.h"

namespace mirelda::app {
namespace {

using base::UsageError;

bool isSecret(std::string_view key) {
    const store::SettingField* field = store::settingField(key);
    return field && field->secrecy == store::Secrecy::secret;
}

bool isUnreadable(const store::Database& db, std::string_view key) {
    auto keys = store::unreadableSecretKeys(db);
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// A setting's key, a further account's ("github@oss.token") among them.
std::string settingKeyNamed(std::string_view name) {
    if (store::isSettingKey(name)) {
        return std::string(name);
    }
    if (auto problem = store::accountKeyProblem(name)) {
        throw UsageError(*problem);
    }
    throw UsageError("Unknown setting \"" + std::string(name) + "\": mirelda config lists them.");
}

// What standard input or a file may hold: a value is one line and a .env text a few, and
// `yes | mirelda config set KEY -` must not fill the memory.
constexpr std::size_t inputLimit = std::size_t{64} * 1024;

// One line of `in` without its line end ("\n" or "\r\n"); nothing after it is read.
std::string readLine(std::istream& in) {
    std::string line;
    for (auto c = in.get(); c != std::istream::traits_type::eof() && c != '\n'; c = in.get()) {
        if (line.size() == inputLimit) {
            throw UsageError("The line read from standard input is longer than 64 KB: nothing was saved.");
        }
        line += static_cast<char>(c);
    }
    if (line.ends_with('\r')) {
        line.pop_back();
    }
    return line;
}

// "-" reads standard input, else the file of that name, whole.
std::string readInput(const std::string& source) {
    std::ifstream file;
    if (source != "-") {
        file.open(source, std::ios::binary);
        if (!file) {
            throw std::runtime_error("Cannot open " + source + ".");
        }
    }
    std::istream& in = source == "-" ? std::cin : file;
    std::string text(inputLimit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > inputLimit) {
        throw UsageError((source == "-" ? std::string("The text read from standard input") : source) +
                         " is longer than 64 KB: nothing was saved.");
    }
    return text;
}

// The terminal's settings while its echo is off, for the signal handler to put back.
struct termios shownTerminal {};
struct sigaction previousHandlers[3]{};
constexpr int endingSignals[3] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void restoreEchoAndEnd(int number) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &shownTerminal);
    // SA_RESETHAND has put the default action back: the program ends as that signal ends it.
    ::raise(number);
}

// While it lives, what is typed on the terminal of standard input is not shown. A signal that ends
// the program puts the echo back first: a silent terminal would hide the user's next commands too.
class EchoOff {
  public:
    EchoOff() {
        if (::tcgetattr(STDIN_FILENO, &shownTerminal) != 0) {
            throw std::runtime_error("Cannot turn off the echo of the terminal.");
        }
        struct sigaction action {};
        action.sa_handler = restoreEchoAndEnd;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        for (std::size_t i = 0; i < std::size(endingSignals); ++i) {
            ::sigaction(endingSignals[i], &action, &previousHandlers[i]);
        }
        auto silent = shownTerminal;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    ~EchoOff() {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &shownTerminal);
        for (std::size_t i = 0; i < std::size(endingSignals); ++i) {
            ::sigaction(endingSignals[i], &previousHandlers[i], nullptr);
        }
    }
};

// The value of `config set KEY -`: the first line of standard input, asked for on a terminal, where a
// secret is typed without being shown. "-" is the way to give a secret without leaving it in the
// shell's history or in the list of processes.
std::string valueFromStandardInput(CommandContext& context, std::string_view key) {
    if (!::isatty(STDIN_FILENO)) {
        return readLine(std::cin);
    }
    if (!isSecret(key)) {
        context.err << key << ": " << std::flush;
        return readLine(std::cin);
    }
    std::string value;
    {
        EchoOff hidden;
        // Asked once the echo is off, so that nothing typed after the question shows.
        context.err << key << " (typing is not shown): " << std::flush;
        value = readLine(std::cin);
    }
    // The line end typed was not shown either.
    context.err << "\n";
    return value;
}

// Saves what `submitted` changes of `previous` (the settings just read) as the settings page does,
// whatever a window saved meanwhile: the user named these settings. A refusal prints every message and
// stores nothing.
int save(CommandContext& context, const store::Database& db, const store::SettingsMap& previous,
         const store::SettingsMap& submitted, const std::vector<std::string>& clearing) {
    auto outcome = saveSubmittedSettings(db, previous, submitted, ChangedElsewhere::overwrite, clearing);
    if (!outcome.errors.empty()) {
        for (const auto& key : store::settingKeysOf(submitted)) {
            if (auto error = outcome.errors.find(std::string(key)); error != outcome.errors.end()) {
                context.err << key << ": " << error->second << "\n";
            }
        }
        return exitRefused;
    }
    if (outcome.signedOut) {
        context.out << "Signed out of Microsoft: the client ID or the tenant changed. Sign in again from "
                       "the settings page.\n";
    }
    return exitSuccess;
}

int listSettings(CommandContext& context) {
    auto db = openProgramDatabase(context);
    auto settings = store::loadSettings(db);
    const bool locked = store::unavailableSecretKeyMessage().has_value();
    for (const auto& key : store::settingKeysOf(settings)) {
        std::string value = store::settingOf(settings, key);
        if (isSecret(key)) {
            const bool unreachable =
                store::secretKeyStoreInUse() == store::SecretKeyStore::keyringUnreachable;
            value = isUnreadable(db, key) ? (!locked       ? "(cannot be unsealed: set it again)"
                                             : unreachable ? "(sealed: the keyring cannot be reached)"
                                                           : "(sealed: the keyring is locked)")
                    : value.empty()       ? "(empty)"
                                          : "(set)";
        }
        context.out << key << " = " << value << "\n";
    }
    return exitSuccess;
}

int getSetting(CommandContext& context) {
    if (context.args.size() != 2) {
        throw UsageError("Write it as mirelda config get KEY.");
    }
    auto key = settingKeyNamed(context.args[1]);
    auto db = openProgramDatabase(context);
    auto settings = store::loadSettings(db);
    if (isUnreadable(db, key)) {
        if (auto keyring = store::unavailableSecretKeyMessage()) {
            context.err << "The stored " << store::protectedKeyLabel(key) << " cannot be unsealed now. "
                        << *keyring << "\n";
        } else {
            context.err << "The stored " << store::protectedKeyLabel(key)
                        << " cannot be unsealed with this user's key: set it again.\n";
        }
        return exitFailure;
    }
    context.out << store::settingOf(settings, key) << "\n";
    return exitSuccess;
}

int setSetting(CommandContext& context) {
    if (context.args.size() != 3) {
        throw UsageError(
            "Write it as mirelda config set KEY VALUE, or mirelda config set KEY - to read the "
            "value from standard input.");
    }
    auto key = settingKeyNamed(context.args[1]);
    const bool fromInput = context.args[2] == "-";
    std::string value = fromInput ? valueFromStandardInput(context, key) : context.args[2];
    if (!fromInput && isSecret(key) && !base::isBlank(value)) {
        // Saved all the same: refusing would not take it out of the history, and would have it typed
        // or pasted once more.
        context.err
            << "Warning: " << key
            << " was given on the command line, which keeps it in the shell's history and shows it to "
               "other users while the command runs. Give - instead to type it or pipe it on standard "
               "input.\n";
    }
    auto db = openProgramDatabase(context);
    auto previous = store::loadSettings(db);
    auto submitted = previous;
    submitted[std::string(key)] = value;
    return save(context, db, previous, submitted, {std::string(key)});
}

// `config unset SOURCE@LABEL`: removes a further account's settings; what it collected stays.
int removeAccount(CommandContext& context) {
    if (context.args.size() != 2) {
        throw UsageError(
            "Write it as mirelda config unset SOURCE@LABEL to remove an account, such as github@oss.");
    }
    const std::string& name = context.args[1];
    auto account = store::parseAccountName(name);
    if (!account || account->label.empty()) {
        if (auto problem = store::accountKeyProblem(name + ".")) {
            throw UsageError(*problem);
        }
        throw UsageError(
            "Only a further account can be removed, named SOURCE@LABEL (such as github@oss); \"" + name +
            "\" is none.");
    }
    auto db = openProgramDatabase(context);
    auto labels = store::accountLabels(store::loadSettings(db), *account->source);
    if (std::find(labels.begin(), labels.end(), account->label) == labels.end()) {
        context.err << "There is no account " << name << ": mirelda config lists the accounts.\n";
        return exitFailure;
    }
    context.out << "Removing the account " << name
                << " and its settings. The events it collected are kept.\n";
    store::removeAccount(db, *account->source, account->label);
    context.out << "Removed " << name << ".\n";
    return exitSuccess;
}

int fillFromEnv(CommandContext& context) {
    if (context.args.size() != 2) {
        throw UsageError(
            "Write it as mirelda config fill-env FILE, or mirelda config fill-env - to read "
            "standard input.");
    }
    auto found = store::settingsFromEnvText(readInput(context.args[1]));
    if (found.empty()) {
        std::string known;
        for (auto key : store::settingKeys) {
            known += (known.empty() ? "" : ", ") + std::string(store::settingEnvName(key));
        }
        context.err << "No known variable found. Write each setting as NAME=VALUE on a line of its own, "
                       "NAME being one of: "
                    << known << ".\n";
        return exitFailure;
    }
    auto db = openProgramDatabase(context);
    auto previous = store::loadSettings(db);
    auto submitted = previous;
    std::string names;
    for (const auto& [key, value] : found) {
        submitted[key] = value;
        names += (names.empty() ? "" : ", ") + std::string(store::settingEnvName(key));
    }
    int status = save(context, db, previous, submitted, {});
    if (status == exitSuccess) {
        context.out << "Filled: " << names << ".\n";
    }
    return status;
}

}  // namespace

int configCommand(CommandContext& context) {
    if (context.args.empty()) {
        return listSettings(context);
    }
    const std::string& action = context.args.front();
    if (action == "get") {
        return getSetting(context);
    }
    if (action == "set") {
        return setSetting(context);
    }
    if (action == "fill-env") {
        return fillFromEnv(context);
    }
    if (action == "unset") {
        return removeAccount(context);
    }
    throw UsageError("Unknown config action \"" + action + "\": use get, set, unset or fill-env.");
}

}  // namespace mirelda::app
