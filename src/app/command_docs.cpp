#include "app/command_docs.h"

#include <algorithm>
#include <map>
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
    if (!out.empty() && (out.front() == '.' || out.front() == '\'')) {
        out.insert(0, "\\&");
    }
    return out;
}

// The usage's first word in bold, the rest as written.
std::string roffUsage(std::string_view usage) {
    auto space = usage.find(' ');
    std::string name(usage.substr(0, space));
    std::string rest = space == std::string_view::npos ? "" : std::string(usage.substr(space));
    return "\\fB" + roff(name) + "\\fR" + roff(rest);
}

bool isPlaceholder(std::string_view token) {
    return !token.empty() &&
           std::none_of(token.begin(), token.end(), [](char c) { return c >= 'a' && c <= 'z'; }) &&
           std::any_of(token.begin(), token.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool isWord(std::string_view token) {
    return !token.empty() && token.front() >= 'a' && token.front() <= 'z' &&
           std::all_of(token.begin(), token.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

// What a usage line such as "config [get KEY | set KEY VALUE|- | fill-env FILE|-]" says: the words that
// may follow the command (get, set, fill-env), its options, and the placeholder that follows a word, an
// option or the command itself (get -> KEY, --date -> DAY, import-legacy -> PATH).
struct UsageShape {
    std::vector<std::string> words;
    std::vector<std::string> options;
    std::vector<std::pair<std::string, std::string>> takes;
};

UsageShape shapeOf(std::string_view usage) {
    std::vector<std::string> tokens;
    std::string token;
    for (char c : std::string(usage) + " ") {
        if (c == ' ' || c == '[' || c == ']' || c == '|') {
            if (!token.empty()) {
                tokens.push_back(token);
            }
            token.clear();
        } else {
            token += c;
        }
    }
    UsageShape shape;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string& t = tokens[i];
        bool option = t.starts_with("--");
        if (option && std::find(shape.options.begin(), shape.options.end(), t) == shape.options.end()) {
            shape.options.push_back(t);
        } else if (i > 0 && isWord(t)) {
            shape.words.push_back(t);
        }
        if ((option || isWord(t)) && i + 1 < tokens.size() && isPlaceholder(tokens[i + 1])) {
            std::pair<std::string, std::string> take{t, tokens[i + 1]};
            if (std::find(shape.takes.begin(), shape.takes.end(), take) == shape.takes.end()) {
                shape.takes.push_back(take);
            }
        }
    }
    return shape;
}

template <typename List>
std::string joined(const List& list) {
    std::string out;
    for (const auto& item : list) {
        out += (out.empty() ? "" : " ") + std::string(item);
    }
    return out;
}

}  // namespace

std::string manualPage() {
    std::string version(base::productVersion);
    std::string out;
    out += ".\\\" Written by mirelda --help-man from the tables of mirelda --help.\n";
    out +=
        ".TH MIRELDA 1 \"\" \"" + std::string(base::productName) + " " + version + "\" \"User Commands\"\n";
    out += ".SH NAME\nmirelda \\- " + roff(base::productDescription) + "\n";
    out += ".SH SYNOPSIS\n.B mirelda\n[\\fIglobal options\\fR] [\\fIcommand\\fR] [\\fIarguments\\fR]\n";
    out +=
        ".SH DESCRIPTION\n" +
        roff(std::string(base::productName) +
             " collects your own activity from GitHub, GitLab, Jira and Teams meetings into a local SQLite "
             "database, shows it as one timeline per day, and writes the French stand-up text of the day.") +
        "\n.PP\nWithout a command, \\fBmirelda\\fR opens the window. With a command, it does that one thing "
        "on the command line and ends.\n";
    out += ".SH COMMANDS\n";
    for (const auto& command : commands()) {
        out += ".TP\n" + roffUsage(command.usage) + "\n" + roff(command.summary) + "\n";
    }
    out += ".SH GLOBAL OPTIONS\n";
    for (const auto& option : globalOptions()) {
        out += ".TP\n" + roffUsage(option.usage) + "\n" + roff(option.summary) + "\n";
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
    return out;
}

std::string bashCompletion() {
    std::map<std::string, std::string> kinds = {
        {"DAY", "COMPREPLY=($(compgen -W \"today yesterday\" -- \"$cur\"))"},
        {"LIST",
         "local last=${cur##*,}\n            COMPREPLY=($(compgen -P \"${cur%\"$last\"}\" -W \"$sources\" -- "
         "\"$last\"))\n            compopt -o nospace"},
        {"KEY", "COMPREPLY=($(compgen -W \"$keys\" -- \"$cur\"))"},
        {"FILE", "_filedir"},
        {"PATH", "_filedir"},
        {"DIR", "_filedir -d"},
        {"NAME=URL",
         "[[ $cur == *=* ]] || COMPREPLY=($(compgen -S = -W \"$endpoints\" -- \"$cur\"))\n            "
         "compopt -o "
         "nospace"},
    };

    std::vector<std::string> commandNames;
    std::vector<std::string> globalNames;
    std::vector<std::pair<std::string, std::string>> takes;  // "command:word" -> placeholder
    std::string valueOptions;                                // global options followed by a value
    for (const auto& option : globalOptions()) {
        auto shape = shapeOf(option.usage);
        globalNames.insert(globalNames.end(), shape.options.begin(), shape.options.end());
        for (const auto& [name, placeholder] : shape.takes) {
            takes.emplace_back(":" + name, placeholder);
            valueOptions += (valueOptions.empty() ? "" : " | ") + name;
        }
    }
    std::string wordsCase;
    std::string optionsCase;
    for (const auto& command : commands()) {
        std::string name(command.name);
        commandNames.push_back(name);
        auto shape = shapeOf(command.usage);
        for (const auto& [word, placeholder] : shape.takes) {
            takes.emplace_back(name + ":" + word, placeholder);
        }
        if (!shape.words.empty()) {
            wordsCase += "    " + name + ") subwords=\"" + joined(shape.words) + "\" ;;\n";
        }
        if (!shape.options.empty()) {
            optionsCase += "    " + name + ") options=\"" + joined(shape.options) + "\" ;;\n";
        }
    }
    std::string takesCase;
    for (const auto& [trigger, placeholder] : takes) {
        takesCase += "    \"" + trigger + "\") takes='" + placeholder + "' ;;\n";
    }
    std::string kindsCase;
    for (const auto& [placeholder, action] : kinds) {
        kindsCase += "        '" + placeholder + "')\n            " + action + "\n            ;;\n";
    }

    std::string out =
        "# bash completion for mirelda, written by mirelda --help-bash-completion from the tables of\n"
        "# mirelda --help.\n"
        "_mirelda() {\n"
        "    local cur prev words cword split\n"
        "    _init_completion -s || return\n"
        "\n";
    out += "    local commands=\"" + joined(commandNames) + "\"\n";
    out += "    local globals=\"" + joined(globalNames) + "\"\n";
    out += "    local keys=\"" + joined(store::settingKeys) + "\"\n";
    out += "    local sources=\"" + joined(collect::sourceNames) + "\"\n";
    out += "    local endpoints=\"" + joined(net::endpointNames()) + "\"\n";
    out +=
        "\n"
        "    # The command is the first word that is neither a global option nor its value.\n"
        "    local command='' at=0 i\n"
        "    for ((i = 1; i < cword; i++)); do\n"
        "        case ${words[i]} in\n"
        "        " +
        valueOptions +
        ") ((i++)) ;;\n"
        "        -*) ;;\n"
        "        *)\n"
        "            command=${words[i]} at=$i\n"
        "            break\n"
        "            ;;\n"
        "        esac\n"
        "    done\n"
        "\n"
        "    # The value that the previous word asks for, if any.\n"
        "    local takes=''\n"
        "    case \"$command:$prev\" in\n" +
        takesCase +
        "    esac\n"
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

}  // namespace mirelda::app
