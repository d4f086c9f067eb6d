/*
 * Turns the tables of commands and global options into the help of one command, a roff manual page
 * and completion scripts for bash, zsh and fish. The usage strings are the source of the syntax:
 * usageShape reads one into words, options and the values they take, and asksForHelp applies the
 * same reading to real arguments. Each completion generator gathers these shapes through
 * completionTable. Bash and zsh then share the arms built by caseArms, while fish gets one
 * declaration per completion. The generators return their text and print nothing.
 */
#include "app/command_docs.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "base/identity.h"
#include "collect/collection_run.h"
#include "net/endpoints.h"
#include "store/settings.h"

namespace mirelda::app {
namespace {

// Roff: a backslash or a minus would otherwise be read as markup (a plain "-" may also print as a
// hyphen, so options could not be copied), and a line must not start with a control character.
std::string roff(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
    }
    // Only the start of the text is checked, so a caller passes a single line, or text whose later
    // lines begin with neither character. The inserted \& prints nothing and has no width; it just
    // keeps the dot or quote from being first. It goes in after the loop, which would otherwise
    // escape its backslash.
    if (!out.empty() && (out.front() == '.' || out.front() == '\'')) {
        out.insert(0, "\\&");
    }
    return out;
}

// The usage's first word in bold, the rest as written.
std::string roffUsage(std::string_view usage) {
    // The rest keeps its leading space, so nothing has to be put between the two parts. A usage of
    // one word finds no space: substr then takes the whole text as the name and the rest stays
    // empty.
    auto space = usage.find(' ');
    std::string name(usage.substr(0, space));
    std::string rest = space == std::string_view::npos ? "" : std::string(usage.substr(space));
    return "\\fB" + roff(name) + "\\fR" + roff(rest);
}

// A token that stands for a value: at least one capital and no small letter. Other characters are
// allowed, so "NAME=URL" is a placeholder, while "-" and "|" are not because they hold no letter.
bool isPlaceholder(std::string_view token) {
    return !token.empty() &&
           std::none_of(token.begin(), token.end(), [](char c) { return c >= 'a' && c <= 'z'; }) &&
           std::any_of(token.begin(), token.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// A token typed literally: it starts with a small letter and goes on with small letters or
// hyphens, as "fill-env" does. An option fails on its first character and a placeholder on its
// capitals. Digits are not accepted, so a command word holding one would be missing from the
// shape.
bool isWord(std::string_view token) {
    return !token.empty() && token.front() >= 'a' && token.front() <= 'z' &&
           std::all_of(token.begin(), token.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

// Long options only: "-h" does not count. The fish generator relies on the two dashes when it cuts
// them off with substr(2).
bool isOption(std::string_view token) {
    return token.starts_with("--");
}

// Empty parts are kept, and an empty text gives one empty part. The result therefore has at least
// one element, which lets usageShape call front() on it unchecked; wrapped drops the empty parts
// itself.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        auto end = text.find(separator, start);
        parts.emplace_back(
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

template <typename List, typename Item>
bool contains(const List& list, const Item& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Nothing is quoted or escaped here. The scripts split most of these lists on spaces again, so an
// item must hold no space and no character special to the quotes the caller writes around the
// list.
template <typename List>
std::string joined(const List& list, std::string_view separator = " ") {
    std::string out;
    for (const auto& item : list) {
        out += (out.empty() ? "" : std::string(separator)) + std::string(item);
    }
    return out;
}

// What a value of the usage lets the completions offer.
enum class ValueKind { free, choice, day, sources, settingKey, file, folder, endpoint, command };

// Choices win over the placeholder, which is empty when there are any. A placeholder missing from
// the map is free: the scripts then know that a value belongs there but offer nothing for it. A
// new placeholder in a usage needs an entry here before it is completed.
ValueKind kindOf(const UsageValue& value) {
    if (!value.choices.empty()) {
        return ValueKind::choice;
    }
    static const std::map<std::string, ValueKind, std::less<>> byPlaceholder = {
        {"DAY", ValueKind::day},           {"LIST", ValueKind::sources},    {"KEY", ValueKind::settingKey},
        {"FILE", ValueKind::file},         {"PATH", ValueKind::file},       {"DIR", ValueKind::folder},
        {"NAME=URL", ValueKind::endpoint}, {"COMMAND", ValueKind::command},
    };
    auto found = byPlaceholder.find(value.placeholder);
    return found == byPlaceholder.end() ? ValueKind::free : found->second;
}

// The kind's name in the generated scripts.
std::string_view kindName(ValueKind kind) {
    switch (kind) {
        case ValueKind::free:
            return "free";
        case ValueKind::choice:
            return "choice";
        case ValueKind::day:
            return "day";
        case ValueKind::sources:
            return "sources";
        case ValueKind::settingKey:
            return "key";
        case ValueKind::file:
            return "file";
        case ValueKind::folder:
            return "folder";
        case ValueKind::endpoint:
            return "endpoint";
        case ValueKind::command:
            return "command";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new kind has no name.
    return "free";
}

// The kinds caseArms writes an arm for. A kind added to the enum must be added here as well, or
// its name would appear in "takes=" with no arm to act on it, and to the action maps of bash and
// zsh, whose lookup throws on a missing kind.
constexpr ValueKind everyKind[] = {ValueKind::free,    ValueKind::choice,     ValueKind::day,
                                   ValueKind::sources, ValueKind::settingKey, ValueKind::file,
                                   ValueKind::folder,  ValueKind::endpoint,   ValueKind::command};

// A value the completions complete: after `trigger` (an option, a word of the command, or the command
// itself) of `command` (empty for a global option). A positional value is that of a word or of the
// command, found at a given distance after the command.
struct ValueSpot {
    std::string command;
    std::string trigger;
    UsageValue value;
    bool positional = false;
    int distance = 0;  // for a positional value: 1 right after the command, 2 after its word
};

// What the three generators read. commandNames and commandHeadlines run in parallel, so one index
// serves both. globalValueOptions holds those global options that take a value: the scripts must
// step over that value when they look for the command, or they would take it for the command
// itself.
struct CompletionTable {
    std::vector<std::string> commandNames;
    std::vector<std::string> commandHeadlines;
    std::vector<std::string> globalNames;
    std::vector<std::string> globalValueOptions;
    std::vector<std::pair<std::string, UsageShape>> shapes;  // per command, in table order
    std::vector<ValueSpot> spots;
};

// What a shell shows beside a command's name: its summary up to the first semicolon outside
// parentheses, without them ("collect a day or a range of days").
std::string headlineOf(std::string_view summary) {
    std::string out;
    int depth = 0;
    for (char c : summary) {
        if (c == ';' && depth == 0) {
            break;
        }
        // The space before the parenthesis goes with it, so "a day (or more) of work" becomes "a
        // day of work" with a single space. Text is copied at depth zero only, so the parentheses
        // of a summary have to be balanced.
        if (c == '(') {
            ++depth;
            if (out.ends_with(' ')) {
                out.pop_back();
            }
        } else if (c == ')') {
            --depth;
        } else if (depth == 0) {
            out += c;
        }
    }
    return out;
}

// Reads every usage once and records where a value can stand. Global options are stored under an
// empty command, which matches the scripts' own $command while no command has been found yet.
CompletionTable completionTable() {
    CompletionTable table;
    for (const auto& option : globalOptions()) {
        auto shape = usageShape(option.usage);
        table.globalNames.insert(table.globalNames.end(), shape.options.begin(), shape.options.end());
        for (const auto& [name, value] : shape.takes) {
            table.globalValueOptions.push_back(name);
            table.spots.push_back({.command = "", .trigger = name, .value = value});
        }
    }
    for (const auto& command : commands()) {
        std::string name(command.name);
        table.commandNames.push_back(name);
        table.commandHeadlines.push_back(headlineOf(command.summary));
        auto shape = usageShape(command.usage);
        for (const auto& [trigger, value] : shape.takes) {
            // A trigger that is not an option is the command itself or one of its words.
            // "import-legacy PATH" gives distance 1 with the command as trigger, and "config get
            // KEY" gives distance 2 with the trigger "get". Options keep 0, since their value
            // follows them wherever they stand.
            bool positional = !isOption(trigger);
            table.spots.push_back({.command = name,
                                   .trigger = trigger,
                                   .value = value,
                                   .positional = positional,
                                   .distance = !positional       ? 0
                                               : trigger == name ? 1
                                                                 : 2});
        }
        // The shape is moved away here, so this has to stay after the loop that reads its takes.
        table.shapes.emplace_back(name, std::move(shape));
    }
    return table;
}

// The arms of the `case` statements both scripts share: each command's words and options, and what
// each kind of value completes to. Bash writes an arm "name)" with the words in double quotes, zsh
// "(name)" with single ones.
enum class Shell { bash, zsh };
// The generators unpack this struct with a structured binding, which goes by position. All fields
// are strings, so a changed order would still compile and put the arms under the wrong case
// statement.
struct CaseArms {
    // Arms that set subwords, for commands that have words of their own.
    std::string words;
    // Arms that set options, for commands that have any.
    std::string options;
    // One arm per kind, run once takes has been set by one of the two groups of arms below.
    std::string kinds;
    // What the value after an option, or a command's word some places on, completes to.
    std::string optionValues;
    // Keyed by command, distance and the word before, as in "config:2:get".
    std::string positionalValues;
};

// Builds the arms as text, indented for the place where both scripts insert them. The actions must
// cover every kind of everyKind, since at() throws std::out_of_range for one that is absent.
CaseArms caseArms(const CompletionTable& table, const std::map<ValueKind, std::string>& actions,
                  Shell shell) {
    const bool zsh = shell == Shell::zsh;
    auto arm = [zsh](std::string_view name) {
        return zsh ? "(" + std::string(name) + ")" : std::string(name) + ")";
    };
    const char* quote = zsh ? "'" : "\"";
    CaseArms arms;
    for (const auto& [name, shape] : table.shapes) {
        // A command without words gets no arm. The scripts set subwords to an empty string before
        // the case, so no match simply means nothing to offer; options work the same way.
        if (!shape.words.empty()) {
            arms.words += "    " + arm(name) + " subwords=" + quote + joined(shape.words) + quote + " ;;\n";
        }
        if (!shape.options.empty()) {
            arms.options +=
                "    " + arm(name) + " options=" + quote + joined(shape.options) + quote + " ;;\n";
        }
    }
    for (auto kind : everyKind) {
        arms.kinds +=
            "        " + arm(kindName(kind)) + "\n            " + actions.at(kind) + "\n            ;;\n";
    }
    // These patterns hold a colon, which bash's case reads only inside quotes.
    auto quotedArm = [zsh](const std::string& pattern) {
        return zsh ? "(" + pattern + ")" : "\"" + pattern + "\")";
    };
    // Each spot becomes an arm that only sets variables; the action follows later in the script
    // from the kind. With "config get KEY" the bash arm reads "config:2:get") takes=key ;; and an
    // option of "collect" that takes a day is keyed "collect:--date". A global option's pattern
    // begins with the colon, as its command is empty.
    for (const auto& spot : table.spots) {
        auto kind = kindOf(spot.value);
        std::string entry = "takes=" + std::string(kindName(kind));
        // Choices differ from spot to spot, so they travel in $values beside the kind, and the one
        // shared choice action reads them from there. They passed isWord, so they hold neither a
        // space nor a quote that could break the list.
        if (kind == ValueKind::choice) {
            entry += " values='" + joined(spot.value.choices) + "'";
        }
        if (spot.positional) {
            arms.positionalValues +=
                "        " +
                quotedArm(spot.command + ":" + std::to_string(spot.distance) + ":" + spot.trigger) + " " +
                entry + " ;;\n";
        } else {
            arms.optionValues +=
                "    " + quotedArm(spot.command + ":" + spot.trigger) + " " + entry + " ;;\n";
        }
    }
    return arms;
}

// Fills lines with whole words, each line indented, and ends the text with a newline. Width is
// counted in bytes, so a line with letters outside ASCII breaks a little early.
std::string wrapped(std::string_view text, std::size_t indent) {
    constexpr std::size_t lineWidth = 78;
    std::string out;
    std::size_t column = 0;
    for (const auto& word : split(text, ' ')) {
        if (word.empty()) {
            continue;
        }
        // A word goes to a new line if it would end past the width: at column 70 a word of 7 bytes
        // still fits (70 + 1 + 7 = 78), one of 8 does not. The test on the indent keeps a word
        // longer than a whole line from leaving an empty line before it; such a word is written
        // uncut and runs over.
        if (column > indent && column + 1 + word.size() > lineWidth) {
            out += "\n";
            column = 0;
        }
        // At the start of a line the indent stands in for the separating space. With an indent of
        // 0 the column stays 0 until the word is added, which gives the same result.
        if (column == 0) {
            out += std::string(indent, ' ');
            column = indent;
        } else {
            out += " ";
            column += 1;
        }
        out += word;
        column += word.size();
    }
    return out + "\n";
}

// A summary of the tables ("collect a day ...") as a sentence of its own.
std::string asSentence(std::string_view summary) {
    std::string text(summary);
    // Compared as plain ASCII, so the result does not depend on the locale. A summary that starts
    // with anything else keeps its first character.
    if (!text.empty() && text.front() >= 'a' && text.front() <= 'z') {
        text.front() = static_cast<char>(text.front() - 'a' + 'A');
    }
    if (!text.ends_with('.')) {
        text += '.';
    }
    return text;
}

// Quoted for a shell: single quotes, a quote inside written the shell's way.
std::string shellQuoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes in these shells, so the string is closed, an
        // escaped quote is added and the string is opened again: it's becomes 'it'\''s'.
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Unlike bash and zsh, fish reads a backslash inside single quotes when it stands before a quote
// or another backslash. Both are therefore escaped in place, and it's becomes 'it\'s'.
std::string fishQuoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\\' || c == '\'') {
            out += '\\';
        }
        out += c;
    }
    return out + "'";
}

}  // namespace

// Cuts the usage into tokens, then walks them with one token of lookahead to tell options, words
// and values apart. "collect [--date DAY | --from DAY [--to DAY]] [--yes]" gives four options, of
// which the first three take DAY, and no words. The first token is the command's name, or the
// option itself in the usage of a global option.
UsageShape usageShape(std::string_view usage) {
    std::vector<std::string> tokens;
    std::string token;
    // Brackets separate tokens just as spaces do, so what is optional is not recorded. The space
    // added at the end flushes the last token, which would otherwise be lost. A "|" between spaces
    // becomes a token of its own, one inside a token stays there for valueOf.
    for (char c : std::string(usage) + " ") {
        if (c == ' ' || c == '[' || c == ']') {
            if (!token.empty()) {
                tokens.push_back(token);
            }
            token.clear();
        } else {
            token += c;
        }
    }
    // "a|b" within a token: choices when every part is a word ("csv|json|markdown", "call|note"), else
    // a placeholder that may also be written otherwise ("FILE|-": FILE).
    auto valueOf = [](const std::string& t) -> std::optional<UsageValue> {
        // A lone "|" splits into two empty parts, which are neither words nor a placeholder, so it
        // is no value. "FILE|-" fails the first test because "-" is not a word, and is then taken
        // by its first part.
        auto parts = split(t, '|');
        if (parts.size() > 1 && std::all_of(parts.begin(), parts.end(), isWord)) {
            return UsageValue{.placeholder = {}, .choices = parts};
        }
        if (t != "|" && isPlaceholder(parts.front())) {
            return UsageValue{.placeholder = parts.front(), .choices = {}};
        }
        return std::nullopt;
    };
    UsageShape shape;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string& t = tokens[i];
        bool option = isOption(t);
        // The last token has no successor, so it takes no value.
        auto value = i + 1 < tokens.size() ? valueOf(tokens[i + 1]) : std::nullopt;
        if (option) {
            // A usage may name an option in several alternatives; it is listed once.
            if (!contains(shape.options, t)) {
                shape.options.push_back(t);
            }
            if (value) {
                shape.takes.emplace_back(t, *value);
                // The value is consumed with its option. Otherwise the "csv|json|markdown" after
                // "--format" would be met again by the next round and offered as words of the
                // command.
                ++i;
            }
            continue;
        }
        // Alternatives that follow no option, such as "call|note", are words of the command, and
        // each is added by itself. The test on i keeps the first token out, as it is the name and
        // not a word after it.
        if (auto words = valueOf(t); i > 0 && words && !words->choices.empty()) {
            shape.words.insert(shape.words.end(), words->choices.begin(), words->choices.end());
            continue;
        }
        if (!isWord(t)) {
            continue;
        }
        // The name is not one of its own words but may still take a value below: this is how
        // "import-legacy PATH" gets its entry.
        if (i > 0) {
            shape.words.push_back(t);
        }
        // Only a placeholder counts as the value of a word. Choices after a word are left alone
        // here, because the next round adds them to the words.
        if (value && !value->placeholder.empty()) {
            std::pair<std::string, UsageValue> take{t, *value};
            if (!contains(shape.takes, take)) {
                shape.takes.push_back(take);
            }
        }
    }
    return shape;
}

// Tells whether the arguments ask for help, without being misled by a value: in "--date --help"
// the second argument belongs to --date if the usage gives that option a value. The values of
// words are not skipped, so "--help" after "config get" does ask for help.
bool asksForHelp(const Command& command, const std::vector<std::string>& args) {
    auto shape = usageShape(command.usage);
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            return true;
        }
        // The comparison is exact, so an option written as "--date=DAY" skips nothing, which is
        // right as its value is in the same argument. When the option comes last, the extra step
        // only ends the loop.
        if (std::any_of(shape.takes.begin(), shape.takes.end(),
                        [&](const auto& take) { return isOption(take.first) && take.first == args[i]; })) {
            ++i;
        }
    }
    return false;
}

// Composes the help from the command's table entry, leaving out the details and the examples when
// they are empty. Prose is wrapped, while the usage and the example lines stay on one line each so
// that they can be copied.
std::string commandHelp(const Command& command) {
    std::string out =
        "Usage: mirelda " + std::string(command.usage) + "\n\n" + wrapped(asSentence(command.summary), 0);
    if (!command.details.empty()) {
        out += "\n" + wrapped(command.details, 0);
    }
    if (!command.examples.empty()) {
        out += "\nExamples:\n";
        for (const auto& example : command.examples) {
            // The description is indented by 6 under an example indented by 2, which sets the two
            // apart.
            out += "  " + std::string(example.line) + "\n" + wrapped(example.description, 6);
        }
    }
    out += "\nGlobal options go before the command: see mirelda --help.\n";
    return out;
}

// Writes the page section by section. Text taken from tables or constants goes through roff().
// Literal pieces that carry font changes such as \fB do not, since their backslashes would be
// printed; in those pieces the hyphens of names and options are escaped by hand.
std::string manualPage() {
    std::string version(base::productVersion);
    std::string out;
    out += ".\\\" Written by mirelda --help-man from the tables of mirelda --help.\n";
    // The third argument of .TH, the date, is left empty, so the page depends on the program's
    // tables and version and not on the day it was written.
    out +=
        ".TH MIRELDA 1 \"\" \"" + std::string(base::productName) + " " + version + "\" \"User Commands\"\n";
    // The form "name \- description" on one line is what the tools that index manual pages look
    // for in this section.
    out += ".SH NAME\nmirelda \\- " + roff(base::productDescription) + "\n";
    out += ".SH SYNOPSIS\n.B mirelda\n[\\fIglobal options\\fR] [\\fIcommand\\fR] [\\fIarguments\\fR]\n";
    out +=
        ".SH DESCRIPTION\n" +
        roff(std::string(base::productName) +
             " collects your own activity from GitHub, GitLab, Jira and Teams meetings into a local SQLite "
             "database, shows it as one timeline per day, and writes the French stand-up text of the day.") +
        "\n.PP\nWithout a command, \\fBmirelda\\fR opens the window. With a command, it does that one thing "
        "on the command line and ends. \\fBmirelda help\\fR \\fIcommand\\fR (or \\fBmirelda\\fR "
        "\\fIcommand\\fR \\fB\\-\\-help\\fR) prints the help of a command with its examples.\n";
    out += ".SH COMMANDS\n";
    for (const auto& command : commands()) {
        // .TP takes the next line as the tag and what follows as its indented text, so the usage
        // and the summary each need a line of their own.
        out += ".TP\n" + roffUsage(command.usage) + "\n" + roff(command.summary) + "\n";
    }
    out += ".SH GLOBAL OPTIONS\n";
    for (const auto& option : globalOptions()) {
        out += ".TP\n" + roffUsage(option.usage) + "\n" + roff(option.summary) + "\n";
    }
    out +=
        ".SH ENVIRONMENT FILE\n\\fBmirelda config fill\\-env\\fR \\fIFILE\\fR, like the settings page's "
        "field for pasted text, reads the settings from environment\\-file text. " +
        roff(
            "Each line NAME=VALUE whose name is listed below fills that setting; export before the "
            "name, quotes around the value and a # comment after it are allowed. Other names, empty "
            "values and the value null are left out.") +
        "\n";
    // The names come from the same list of keys as the completions, so a new setting appears in
    // both without a change here.
    for (auto key : store::settingKeys) {
        out += ".TP\n.B " + roff(store::settingEnvName(key)) + "\nthe setting \\fB" + roff(key) + "\\fR\n";
    }
    out +=
        ".SH FILES\n.TP\n.I $XDG_CONFIG_HOME/" + roff(base::applicationId) + "/mirelda.db\n" +
        roff(
            "The database: settings, collected events, manual entries and ticket titles "
            "(~/.config/" +
            std::string(base::applicationId) +
            "/mirelda.db when XDG_CONFIG_HOME is unset). Tokens and the calendar link are sealed with a key "
            "kept in the Secret Service, or in a key file readable only by you where none runs. Where the "
            "database cannot be written (a read-only folder, or a database of a newer Mirelda), the commands "
            "that only read still work.") +
        "\n.TP\n.I $XDG_CONFIG_HOME/" + roff(base::applicationId) + "/mirelda.db\\-job\n" +
        roff(
            "Held by the job that runs (a collection, a backfill), in the window or a command, so that no "
            "second one starts beside it; it names that job.") +
        "\n.TP\n.I $XDG_DATA_HOME/" + roff(base::applicationId) + "/cookies.txt\n" +
        roff("The services' cookies (~/.local/share/" + std::string(base::applicationId) +
             "/cookies.txt when XDG_DATA_HOME is unset).") +
        "\n.TP\n.I $XDG_CACHE_HOME/" + roff(base::applicationId) + "/web-cache\n" +
        roff("The window's web cache (~/.cache/" + std::string(base::applicationId) +
             "/web-cache when XDG_CACHE_HOME is unset). With --config-dir DIR, both are kept in DIR.") +
        "\n";
    out +=
        ".SH EXIT STATUS\n.TP\n.B 0\nsuccess\n.TP\n.B 1\nthe command failed\n.TP\n.B 2\n"
        "the command was refused: unknown command or option, invalid argument, or another job in progress\n";
    out += ".SH EXAMPLES\n";
    for (const auto& command : commands()) {
        for (const auto& example : command.examples) {
            // Between .nf and .fi the example line is not refilled, and .RS and .RE indent it.
            // Each pair has to be closed, or the descriptions after it would be set the same way.
            out += ".PP\n" + roff(example.description) + "\n.PP\n.RS\n.nf\n" + roff(example.line) +
                   "\n.fi\n.RE\n";
        }
    }
    return out;
}

// Writes a script that finds the command, then the value expected at the cursor, and only without
// such a value offers commands, words or options. It relies on the bash-completion library for
// _init_completion, whose -s also splits "--option=value", and for _filedir.
std::string bashCompletion() {
    auto table = completionTable();
    // The action of each kind, run with $cur as the word being written. A free value gets ":",
    // which offers nothing. For a list, only the part after the last comma is completed: in
    // "github,gi" that is "gi", and "github," is put back before each match. Lists and endpoints
    // turn off the space after a match, so that a comma or the URL can follow directly. Once an
    // endpoint holds its "=", nothing more is offered.
    std::map<ValueKind, std::string> actions = {
        {ValueKind::free, ":"},
        {ValueKind::choice, "COMPREPLY=($(compgen -W \"$values\" -- \"$cur\"))"},
        {ValueKind::day, "COMPREPLY=($(compgen -W \"today yesterday\" -- \"$cur\"))"},
        {ValueKind::sources,
         "local last=${cur##*,}\n            COMPREPLY=($(compgen -P \"${cur%\"$last\"}\" -W \"$sources\" -- "
         "\"$last\"))\n            compopt -o nospace"},
        {ValueKind::settingKey, "COMPREPLY=($(compgen -W \"$keys\" -- \"$cur\"))"},
        {ValueKind::file, "_filedir"},
        {ValueKind::folder, "_filedir -d"},
        {ValueKind::endpoint,
         "[[ $cur == *=* ]] || COMPREPLY=($(compgen -S = -W \"$endpoints\" -- \"$cur\"))\n            "
         "compopt -o nospace"},
        {ValueKind::command, "COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\"))"},
    };

    auto [wordsCase, optionsCase, kindsCase, optionValues, positionalValues] =
        caseArms(table, actions, Shell::bash);

    std::string out =
        "# bash completion for mirelda, written by mirelda --help-bash-completion from the tables of\n"
        "# mirelda --help.\n"
        "_mirelda() {\n"
        "    local cur prev words cword split\n"
        "    _init_completion -s || return\n"
        "\n";
    // The lists are fixed when the script is written: completing does not run the program, so a
    // script from before a change of the tables goes on offering the old names.
    out += "    local commands=\"" + joined(table.commandNames) + "\"\n";
    out += "    local globals=\"" + joined(table.globalNames) + "\"\n";
    out += "    local keys=\"" + joined(store::settingKeys) + "\"\n";
    out += "    local sources=\"" + joined(collect::sourceNames) + "\"\n";
    out += "    local endpoints=\"" + joined(net::endpointNames()) + "\"\n";
    // The loop stops before the word at the cursor, so a command still being typed is completed as
    // one. Distance is counted from the command's position: in "mirelda config get k" the command
    // is at 1 and the cursor at 3, giving "config:2:get", and global options before the command
    // shift both alike. The joined options form a case pattern, so at least one global option must
    // take a value; an empty pattern would be a syntax error.
    out +=
        "\n"
        "    # The command is the first word that is neither a global option nor its value.\n"
        "    local command='' at=0 i\n"
        "    for ((i = 1; i < cword; i++)); do\n"
        "        case ${words[i]} in\n"
        "        " +
        joined(table.globalValueOptions, " | ") +
        ") ((i++)) ;;\n"
        "        -*) ;;\n"
        "        *)\n"
        "            command=${words[i]} at=$i\n"
        "            break\n"
        "            ;;\n"
        "        esac\n"
        "    done\n"
        "\n"
        "    # The value of the option before, if it takes one (--format csv|json|markdown: one of those).\n"
        "    local takes='' values=''\n"
        "    case \"$command:$prev\" in\n" +
        optionValues +
        "    esac\n"
        "    # Else the value of a word of the command (config get KEY) or of the command itself\n"
        "    # (import-legacy PATH), unless an option is being written.\n"
        "    if [[ -z $takes && -n $command && $cur != -* ]]; then\n"
        "        case \"$command:$((cword - at)):$prev\" in\n" +
        positionalValues +
        "        esac\n"
        "    fi\n"
        "    if [[ -n $takes ]]; then\n"
        "        case $takes in\n" +
        kindsCase +
        "        esac\n"
        "        return\n"
        "    fi\n"
        "\n"
        "    if [[ -z $command ]]; then\n"
        "        if [[ $cur == -* ]]; then\n"
        "            COMPREPLY=($(compgen -W \"$globals\" -- \"$cur\"))\n"
        "        else\n"
        "            COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\"))\n"
        "        fi\n"
        "        return\n"
        "    fi\n"
        "\n"
        "    local subwords='' options=''\n"
        "    case $command in\n" +
        wordsCase + "    esac\n" + "    case $command in\n" + optionsCase +
        "    esac\n"
        "    # A command's words (call|note, get|set|fill-env, a source) come right after it.\n"
        "    if [[ -n $subwords && $cword -eq $((at + 1)) && $cur != -* ]]; then\n"
        "        COMPREPLY=($(compgen -W \"$subwords\" -- \"$cur\"))\n"
        "    elif [[ -n $options && ( -z $cur || $cur == -* ) ]]; then\n"
        "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
        "    fi\n"
        "} &&\n"
        "    complete -F _mirelda mirelda\n";
    return out;
}

// The same decisions as the bash completion, in zsh's terms: `compadd` offers words, `_files` files,
// `_describe` names with their description. A value written after "=" or "," moves what comes before
// into IPREFIX, as `compset -P` would.
std::string zshCompletion() {
    auto table = completionTable();
    // zsh does not split an unquoted variable on spaces, hence ${=values} for the choices, while
    // the lists are real arrays here. For sources, -qS adds a comma after the match that is
    // removed again if a space is typed next. For endpoints the "=" stays, as the URL has to
    // follow it.
    std::map<ValueKind, std::string> actions = {
        {ValueKind::free, ":"},
        {ValueKind::choice, "compadd -- ${=values}"},
        {ValueKind::day, "compadd -- today yesterday"},
        {ValueKind::sources,
         "if [[ $PREFIX == *,* ]]; then\n                IPREFIX+=${PREFIX%,*},\n                "
         "PREFIX=${PREFIX##*,}\n            fi\n            compadd -qS , -- $sources"},
        {ValueKind::settingKey, "compadd -- $keys"},
        {ValueKind::file, "_files"},
        {ValueKind::folder, "_files -/"},
        {ValueKind::endpoint, "[[ $PREFIX == *=* ]] || compadd -S = -- $endpoints"},
        {ValueKind::command, "_describe -t commands command commands"},
    };

    // _describe takes entries of the form name:description and cuts at the first colon, so a
    // command's name must not hold one. Each entry is quoted as a whole because a headline has
    // spaces and may have apostrophes.
    std::string commandList;
    for (std::size_t i = 0; i < table.commandNames.size(); ++i) {
        commandList +=
            "        " + shellQuoted(table.commandNames[i] + ":" + table.commandHeadlines[i]) + "\n";
    }
    auto [wordsCase, optionsCase, kindsCase, optionValues, positionalValues] =
        caseArms(table, actions, Shell::zsh);

    // The #compdef line has to come first, since zsh's completion system reads only the first line
    // to learn which command a file serves. Words count from 1 here and the program is words[1],
    // so the search for the command starts at 2, where bash starts at 1; the distances come out
    // the same. For "--format=cs", prev becomes "--format" and PREFIX "cs", so the arms for a
    // separate value also serve the joined form.
    std::string out =
        "#compdef mirelda\n"
        "# zsh completion for mirelda, written by mirelda --help-zsh-completion from the tables of\n"
        "# mirelda --help.\n"
        "_mirelda() {\n"
        "    local -a commands globals keys sources endpoints\n"
        "    commands=(\n" +
        commandList +
        "    )\n"
        "    globals=(" +
        joined(table.globalNames) +
        ")\n"
        "    keys=(" +
        joined(store::settingKeys) +
        ")\n"
        "    sources=(" +
        joined(collect::sourceNames) +
        ")\n"
        "    endpoints=(" +
        joined(net::endpointNames()) +
        ")\n"
        "\n"
        "    # The command is the first word that is neither a global option nor its value.\n"
        "    local command='' at=0 i\n"
        "    for ((i = 2; i < CURRENT; i++)); do\n"
        "        case ${words[i]} in\n"
        "        (" +
        joined(table.globalValueOptions, "|") +
        ") ((i++)) ;;\n"
        "        (-*) ;;\n"
        "        (*)\n"
        "            command=${words[i]} at=$i\n"
        "            break\n"
        "            ;;\n"
        "        esac\n"
        "    done\n"
        "\n"
        "    # \"--format=cs\" is the value cs of --format.\n"
        "    local prev=${words[CURRENT-1]}\n"
        "    if [[ $PREFIX == --*=* ]]; then\n"
        "        prev=${PREFIX%%=*}\n"
        "        IPREFIX+=$prev=\n"
        "        PREFIX=${PREFIX#*=}\n"
        "    fi\n"
        "\n"
        "    # The value of the option before, if it takes one (--format csv|json|markdown: one of those).\n"
        "    local takes='' values=''\n"
        "    case $command:$prev in\n" +
        optionValues +
        "    esac\n"
        "    # Else the value of a word of the command (config get KEY) or of the command itself\n"
        "    # (import-legacy PATH), unless an option is being written.\n"
        "    if [[ -z $takes && -n $command && $PREFIX != -* ]]; then\n"
        "        case $command:$((CURRENT - at)):$prev in\n" +
        positionalValues +
        "        esac\n"
        "    fi\n"
        "    if [[ -n $takes ]]; then\n"
        "        case $takes in\n" +
        kindsCase +
        "        esac\n"
        "        return\n"
        "    fi\n"
        "\n"
        "    if [[ -z $command ]]; then\n"
        "        if [[ $PREFIX == -* ]]; then\n"
        "            compadd -- $globals\n"
        "        else\n"
        "            _describe -t commands command commands\n"
        "        fi\n"
        "        return\n"
        "    fi\n"
        "\n"
        "    local subwords='' options=''\n"
        "    case $command in\n" +
        wordsCase + "    esac\n" + "    case $command in\n" + optionsCase +
        "    esac\n"
        "    # A command's words (call|note, get|set|fill-env, a source) come right after it.\n"
        "    if [[ -n $subwords && $CURRENT -eq $((at + 1)) && $PREFIX != -* ]]; then\n"
        "        compadd -- ${=subwords}\n"
        "    elif [[ -n $options && ( -z $PREFIX || $PREFIX == -* ) ]]; then\n"
        "        compadd -- ${=options}\n"
        "    fi\n"
        "}\n"
        "\n"
        "# Loaded from the function path the file is the completion itself; sourced, it registers it.\n"
        "if [[ ${zsh_eval_context[-1]} == loadautofunc ]]; then\n"
        "    _mirelda \"$@\"\n"
        "else\n"
        "    compdef _mirelda mirelda\n"
        "fi\n";
    return out;
}

// fish completes from declarations: one `complete` line per command, word and option, each with the
// condition that says where it applies.
std::string fishCompletion() {
    auto table = completionTable();
    // Builds the part of a declaration that says what a value completes to. The return type is
    // spelled out because the branches yield both strings and literals.
    auto valueArguments = [&](ValueKind kind, const UsageValue& value, bool option) -> std::string {
        // For an option, -x says that it requires a value and that files are not offered for it. A
        // positional value needs no such flag, because the script turns files off for the whole
        // command at its start.
        std::string exclusive = option ? " -x" : "";
        switch (kind) {
            case ValueKind::free:
                return exclusive;
            case ValueKind::choice:
                return exclusive + " -a " + fishQuoted(joined(value.choices));
            case ValueKind::day:
                return exclusive + " -a 'today yesterday'";
            case ValueKind::sources:
                // The parentheses are a command substitution that fish runs at each completion,
                // inside the quotes until then, so that __mirelda_list sees what is already
                // written of the list.
                return exclusive + " -a " +
                       fishQuoted("(__mirelda_list " + joined(collect::sourceNames) + ")");
            case ValueKind::settingKey:
                return exclusive + " -a " + fishQuoted(joined(store::settingKeys));
            case ValueKind::file:
                // -F turns files back on against the script's general -f. An option also needs -r,
                // or fish would not expect a value after it.
                return option ? " -r -F" : " -F";
            case ValueKind::folder:
                return exclusive + " -a '(__fish_complete_directories)'";
            case ValueKind::endpoint: {
                std::vector<std::string> names;
                for (const auto& name : net::endpointNames()) {
                    // The "=" is part of each candidate here, where the other two shells add it as
                    // a suffix.
                    names.push_back(name + "=");
                }
                return exclusive + " -a " + fishQuoted(joined(names));
            }
            case ValueKind::command:
                return exclusive + " -a " + fishQuoted(joined(table.commandNames));
        }
        return exclusive;
    };
    // The first spot with this command and trigger, or nothing for an option without a value. The
    // command is empty for a global option, as in the table.
    auto valueOf = [&](const std::string& command, const std::string& trigger) -> std::optional<UsageValue> {
        for (const auto& spot : table.spots) {
            if (spot.command == command && spot.trigger == trigger) {
                return spot.value;
            }
        }
        return std::nullopt;
    };

    // __mirelda_at is the condition of the declarations below; each argument it is given narrows
    // it. The words it reads leave out the one being written and start with the program, so the
    // search begins at 2. With "mirelda config get" before the cursor there are 3 words and the
    // command is at 2, so the distance is 3 - 2 + 1 = 2, as in the other shells. With no command
    // it fails, which is why "not __mirelda_at" means that none was given yet.
    std::string out =
        "# fish completion for mirelda, written by mirelda --help-fish-completion from the tables of\n"
        "# mirelda --help.\n"
        "\n"
        "# Whether the words before the cursor hold a command (the first word that is neither a global\n"
        "# option nor its value) and, as far as arguments are given: whether it is $argv[1], whether the\n"
        "# word being written is the $argv[2]-th after it, and whether the word before is $argv[3].\n"
        "function __mirelda_at\n"
        "    set -l words (commandline -opc)\n"
        "    set -l i 2\n"
        "    while test $i -le (count $words)\n"
        "        switch $words[$i]\n"
        "            case " +
        joined(table.globalValueOptions) +
        "\n"
        "                set i (math $i + 1)\n"
        "            case '-*'\n"
        "            case '*'\n"
        "                break\n"
        "        end\n"
        "        set i (math $i + 1)\n"
        "    end\n"
        "    test $i -le (count $words); or return 1\n"
        "    set -q argv[1]; or return 0\n"
        "    test \"$words[$i]\" = $argv[1]; or return 1\n"
        "    set -q argv[2]; or return 0\n"
        "    test (math (count $words) - $i + 1) -eq $argv[2]; or return 1\n"
        "    set -q argv[3]; or return 0\n"
        "    test \"$words[-1]\" = $argv[3]\n"
        "end\n"
        "\n"
        "# The names of a comma-separated list, each after what is already written.\n"
        "function __mirelda_list\n"
        "    set -l written (commandline -ct | string replace -r -- '^--[^=]*=' '' | string replace -r -- "
        "'[^,]*$' '')\n"
        "    printf '%s\\n' $written$argv\n"
        "end\n"
        "\n"
        "complete -c mirelda -f\n"
        "\n"
        "# Before the command: the global options and the commands.\n";
    for (const auto& option : globalOptions()) {
        auto shape = usageShape(option.usage);
        for (const auto& name : shape.options) {
            auto value = valueOf("", name);
            // fish takes the long name after -l without its dashes. Every entry of shape.options
            // starts with "--", so cutting two characters is within bounds.
            out += "complete -c mirelda -n 'not __mirelda_at' -l " + name.substr(2) +
                   (value ? valueArguments(kindOf(*value), *value, true) : "") + " -d " +
                   fishQuoted(option.summary) + "\n";
        }
    }
    for (std::size_t i = 0; i < table.commandNames.size(); ++i) {
        out += "complete -c mirelda -n 'not __mirelda_at' -a " + table.commandNames[i] + " -d " +
               fishQuoted(table.commandHeadlines[i]) + "\n";
    }
    for (const auto& [name, shape] : table.shapes) {
        std::string lines;
        if (!shape.words.empty()) {
            // Words are offered at distance 1 only, right after the command.
            lines += "complete -c mirelda -n '__mirelda_at " + name + " 1' -a " +
                     fishQuoted(joined(shape.words)) + "\n";
        }
        for (const auto& spot : table.spots) {
            if (spot.command != name || !spot.positional) {
                continue;
            }
            auto kind = kindOf(spot.value);
            // There is nothing to offer for a free value, and files are already off, so a
            // declaration would have no effect.
            if (kind == ValueKind::free) {
                continue;
            }
            // At distance 1 the word before is the command itself and is already checked, as in
            // "__mirelda_at import-legacy 1". At distance 2 the word has to be named too:
            // "__mirelda_at config 2 get" keeps the keys away from the command's other words.
            std::string condition = "__mirelda_at " + name + " " + std::to_string(spot.distance) +
                                    (spot.distance == 2 ? " " + spot.trigger : "");
            lines += "complete -c mirelda -n " + fishQuoted(condition) +
                     valueArguments(kind, spot.value, false) + "\n";
        }
        // No distance is given, so the options are offered anywhere after the command.
        for (const auto& option : shape.options) {
            auto value = valueOf(name, option);
            lines += "complete -c mirelda -n '__mirelda_at " + name + "' -l " + option.substr(2) +
                     (value ? valueArguments(kindOf(*value), *value, true) : "") + "\n";
        }
        // A command with no words, options or completed values gets no heading; its name is still
        // declared above.
        if (!lines.empty()) {
            out += "\n# " + name + "\n" + lines;
        }
    }
    return out;
}

}  // namespace mirelda::app
