#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/command_line.h"

namespace mirelda::app {

// What follows a word, an option or a command in a usage line: a placeholder in capitals (DAY, FILE,
// KEY...) or, written "--format csv|json|markdown", one of a few choices.
struct UsageValue {
    std::string placeholder;           // empty when the value is one of `choices`
    std::vector<std::string> choices;  // as written, in order

    bool operator==(const UsageValue&) const = default;
};

// What a usage line such as "config [get KEY | set KEY VALUE|- | fill-env FILE|-]" says: the words that
// may follow the command (get, set, fill-env; "add call|note" gives call and note), its options, and
// the value that follows a word, an option or the command itself (get -> KEY, --date -> DAY,
// --format -> csv|json|markdown, import-legacy -> PATH).
struct UsageShape {
    std::vector<std::string> words;
    std::vector<std::string> options;
    std::vector<std::pair<std::string, UsageValue>> takes;
};

UsageShape usageShape(std::string_view usage);

// Whether a command's arguments ask for its help: --help or -h anywhere, except as the value of an
// option that takes one (`add note --title -h` is a title).
bool asksForHelp(const Command& command, const std::vector<std::string>& args);

// What `mirelda help COMMAND` prints: the usage, the summary as a paragraph, and the examples.
std::string commandHelp(const Command& command);

// The manual page mirelda(1), in roff, written from the same tables as --help: adding a command or a
// global option adds it here too. The build runs `mirelda --help-man` to install it.
std::string manualPage();

// The completions for bash, zsh and fish, from the same tables: commands, global options, the words,
// options and option values each command's usage names, setting keys, source names and endpoint names.
// The build runs `mirelda --help-bash-completion` (and -zsh-, -fish-) to install them.
std::string bashCompletion();
std::string zshCompletion();
std::string fishCompletion();

}  // namespace mirelda::app
