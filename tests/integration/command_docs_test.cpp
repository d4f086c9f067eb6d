// The help of each command, the manual page and the bash, zsh and fish completions the build writes
// with the program itself: all follow the command table of --help, the page is clean roff, and each
// completion, run by its real shell, offers what the program accepts.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "app/command_line.h"
#include "base/identity.h"
#include "collect/collection_run.h"
#include "net/endpoints.h"
#include "store/settings.h"
#include "support/run_mirelda.h"
#include "support/temp_dir.h"

// POSIX leaves the declaration of this variable to the program. The zsh helper copies it to build
// the environment of its child.
extern char** environ;

using namespace mirelda;
namespace support = mirelda::testing;

namespace {

using Words = std::set<std::string>;

// No --config-dir is added here, so a test whose command stores something has to pass a folder of
// its own, as the one that adds a note does.
support::ProcessResult mirelda(const std::vector<std::string>& args) {
    return support::runProcess(MIRELDA_BINARY, args);
}

// Checked with EXPECT because a fatal gtest check cannot be used in a function that returns a
// value. On failure the caller goes on with whatever was printed.
std::string manualPage() {
    auto page = support::runProcess(MIRELDA_BINARY, {"--help-man"});
    EXPECT_EQ(page.exitCode, 0) << page.err;
    return page.out;
}

TEST(HelpManPage, IsCleanRoffThatManRenders) {
    // -ww: every warning groff knows; -z: no output, only the warnings.
    auto check = support::runProcess("/usr/bin/groff", {"-man", "-Tutf8", "-ww", "-z"}, {}, {}, manualPage());
    EXPECT_EQ(check.exitCode, 0);
    // The warnings go to standard error and need not change the exit status, so both are checked.
    EXPECT_EQ(check.err, "");
}

TEST(HelpManPage, ListsEveryCommandAndGlobalOptionOfHelp) {
    // Wide lines, no justification and no hyphenation, so that each usage stays on one line as written.
    auto rendered =
        support::runProcess("/usr/bin/groff", {"-man", "-Tascii", "-P-cbou", "-rLL=300n", "-dAD=l", "-rHY=0"},
                            {}, {}, manualPage());
    ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
    std::string text = rendered.out;
    auto help = support::runProcess(MIRELDA_BINARY, {"--help"}).out;
    // The command table is the reference for both texts: each usage must stand in --help on a line
    // of its own, and must be found again in the rendered page.
    for (const auto& command : app::commands()) {
        ASSERT_NE(help.find("\n  " + std::string(command.usage) + "\n"), std::string::npos) << command.usage;
        EXPECT_NE(text.find(std::string(command.usage)), std::string::npos) << command.usage;
    }
    for (const auto& option : app::globalOptions()) {
        // In --help a description follows the option on the same line, so the usage is matched up
        // to a space here, not up to the end of the line as for commands.
        ASSERT_NE(help.find("\n  " + option.usage + " "), std::string::npos) << option.usage;
        EXPECT_NE(text.find(option.usage), std::string::npos) << option.usage;
    }
    EXPECT_NE(text.find("mirelda - Personal daily activity log"), std::string::npos) << text;
}

TEST(HelpManPage, HiddenOptionsStayOutOfHelp) {
    auto help = mirelda({"--help"}).out;
    // These options still work when given; the only thing checked is that --help does not mention
    // them.
    for (const char* hidden : {"--help-man", "--help-bash-completion", "--help-zsh-completion",
                               "--help-fish-completion", "--automation"}) {
        EXPECT_EQ(help.find(hidden), std::string::npos) << hidden;
    }
}

// The page as man shows it on a wide terminal, each paragraph on one line.
std::string renderedManualPage() {
    // The -P options make groff's terminal driver print plain characters. Bold or underlined words
    // would otherwise carry extra characters inside them, and a plain text search would miss them.
    auto rendered =
        support::runProcess("/usr/bin/groff", {"-man", "-Tascii", "-P-cbou", "-rLL=300n", "-dAD=l", "-rHY=0"},
                            {}, {}, manualPage());
    EXPECT_EQ(rendered.exitCode, 0) << rendered.err;
    return rendered.out;
}

// The text of a section: from its heading to the next one, the next line that is not indented.
std::string sectionOf(const std::string& page, const std::string& heading) {
    // A heading is matched as a whole line at the left margin, so the same word inside a paragraph
    // or an indented line is not taken for it.
    auto start = page.find("\n" + heading + "\n");
    if (start == std::string::npos) {
        ADD_FAILURE() << "no section " << heading << " in\n" << page;
        return "";
    }
    // Moves from the newline before the heading to the one after it: for "\nFILES\n" that is 5 + 1
    // places. The returned text so starts with a newline, which lets its first line be searched
    // for with "\n" in front like the others.
    start += heading.size() + 1;
    auto end = start;
    // Passes over newlines that are followed by a space or by an empty line. It stops at the
    // newline before the next flush-left line, at the last newline of the page, or with npos when
    // no newline is left.
    while ((end = page.find('\n', end + 1)) != std::string::npos && end + 1 < page.size() &&
           (page[end + 1] == ' ' || page[end + 1] == '\n')) {
    }
    // The closing newline is kept, so a search that ends in "\n" also finds the last line. With
    // npos the rest of the page is returned.
    return page.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
}

TEST(HelpManPage, NamesTheFilesTheExitStatusesAndTheEnvironmentFileNames) {
    auto page = renderedManualPage();
    auto files = sectionOf(page, "FILES");
    EXPECT_NE(files.find("/mirelda.db"), std::string::npos) << files;
    auto status = sectionOf(page, "EXIT STATUS");
    for (const char* code : {"\n       0 ", "\n       1 ", "\n       2 "}) {
        EXPECT_NE(("\n" + status).find(code), std::string::npos) << status;
    }
    // Each name that `config fill-env` reads, with the setting it fills right under it.
    auto names = sectionOf(page, "ENVIRONMENT FILE");
    // groff spreads a filled line's spaces from one end or the other, line after line.
    std::string squeezed;
    for (char c : names) {
        // Drops a space that follows another space: "a   b" becomes "a b". Newlines stay, so the
        // command searched for below must still stand on one line.
        if (c != ' ' || !squeezed.ends_with(' ')) {
            squeezed += c;
        }
    }
    EXPECT_NE(squeezed.find("mirelda config fill-env FILE"), std::string::npos) << names;
    for (auto key : store::settingKeys) {
        std::string name(store::settingEnvName(key));
        // An empty name would mean a setting that `config fill-env` has no name for, so a new
        // setting without one fails here.
        ASSERT_FALSE(name.empty()) << key;
        // Searched in the text before its spaces were squeezed, since the indentation is what ties
        // the two lines together: the name 7 spaces in, its setting right below it at 14.
        EXPECT_NE(names.find("\n       " + name + "\n              the setting " + std::string(key) + "\n"),
                  std::string::npos)
            << name << " in\n"
            << names;
    }
}

TEST(HelpManPage, ShowsExamplesOfCronTheStandUpAndATimesheetExport) {
    auto examples = sectionOf(renderedManualPage(), "EXAMPLES");
    std::vector<std::string> lines;
    std::istringstream in(examples);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    // True when one single line contains all the parts. Parts spread over several lines do not
    // count, so the options must belong to the same example.
    auto has = [&](const std::vector<std::string>& parts) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return std::all_of(parts.begin(), parts.end(),
                               [&](const std::string& part) { return line.find(part) != std::string::npos; });
        });
    };
    // The five fields say minute 0 of every hour. The space before the program's name belongs to
    // the part, while anything may stand between the fields and it.
    EXPECT_TRUE(has({"0 * * * * ", " mirelda collect"})) << examples;
    EXPECT_TRUE(has({"mirelda standup --date 20"})) << examples;
    EXPECT_TRUE(has({"mirelda export --from ", " --to ", " --format csv", " --output "})) << examples;
    // Every example of the command table is there, once, as written.
    for (const auto& command : app::commands()) {
        for (const auto& example : command.examples) {
            // Counts lines equal to the example with its indentation of 14 spaces. A wrapped,
            // altered or repeated example gives a count other than 1.
            EXPECT_EQ(std::count(lines.begin(), lines.end(), "              " + std::string(example.line)), 1)
                << example.line;
        }
    }
}

// --- The help of a command ---

// "collect a day ..." as the paragraph of `mirelda help collect`: capitalised, with a full stop.
std::string sentenceOf(std::string_view summary) {
    std::string text(summary);
    // The summary must not be empty, since its first character is read and replaced. The cast to
    // unsigned char is needed because toupper is undefined for negative values, which a plain char
    // may hold.
    text.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(text.front())));
    return text + ".";
}

TEST(CommandHelp, HelpAloneIsTheListOfCommands) {
    auto list = mirelda({"--help"});
    auto help = mirelda({"help"});
    EXPECT_EQ(help.exitCode, 0) << help.err;
    // The list printed by --help is the reference; `help` without a command has to give exactly
    // the same text.
    EXPECT_EQ(help.out, list.out);
    EXPECT_EQ(help.err, "");
    EXPECT_NE(list.out.find("mirelda help COMMAND"), std::string::npos) << list.out;
}

TEST(CommandHelp, EveryCommandPrintsItsUsageItsSummaryAndItsExamples) {
    for (const auto& command : app::commands()) {
        std::string name(command.name);
        SCOPED_TRACE(name);
        auto help = mirelda({"help", name});
        ASSERT_EQ(help.exitCode, 0) << help.err;
        EXPECT_EQ(help.err, "");
        const std::string& text = help.out;
        std::string usage = "Usage: mirelda " + std::string(command.usage) + "\n\n";
        // Fatal, because the search for the paragraph starts right after the usage line and would
        // begin at the wrong place without it.
        ASSERT_TRUE(text.starts_with(usage)) << text;

        // The summary comes whole as a paragraph wrapped for a terminal of 80 columns.
        auto paragraphEnd = text.find("\n\n", usage.size());
        // The summary ends at the first empty line after the usage; without one the length
        // computed below would make no sense.
        ASSERT_NE(paragraphEnd, std::string::npos) << text;
        std::string paragraph;
        std::istringstream lines(text.substr(usage.size(), paragraphEnd - usage.size()));
        for (std::string line; std::getline(lines, line);) {
            EXPECT_LE(line.size(), 78u) << line;
            // Joins the wrapped lines with one space again, so the result equals the summary of
            // the table wherever the lines were broken.
            paragraph += (paragraph.empty() ? "" : " ") + line;
        }
        EXPECT_EQ(paragraph, sentenceOf(command.summary));

        for (const auto& example : command.examples) {
            // An example is followed by a line indented by six spaces, so the pattern also checks
            // that something is written under it.
            EXPECT_NE(text.find("\n  " + std::string(example.line) + "\n      "), std::string::npos)
                << example.line << " in\n"
                << text;
        }
        // The heading must be there exactly when the command has examples: a command without any
        // must not show an empty section.
        EXPECT_EQ(text.find("Examples:") != std::string::npos, !command.examples.empty()) << text;

        // The same help, asked of the command itself, wherever the request stands among its arguments.
        for (const auto& args :
             std::vector<std::vector<std::string>>{{name, "--help"},
                                                   {name, "-h"},
                                                   {name, "x", "--help"},
                                                   {"--config-dir", "/nonexistent", name, "-h"}}) {
            // The help must win over everything else on the line: the stray word "x" is not
            // complained about, and the configuration folder that does not exist is not needed.
            auto asked = mirelda(args);
            EXPECT_EQ(asked.exitCode, 0) << args.back() << ": " << asked.err;
            EXPECT_EQ(asked.out, text) << args.back();
            EXPECT_EQ(asked.err, "");
        }
    }
}

TEST(CommandHelp, RefusesWhatIsNoCommand) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // `help` takes the word after it as a command name even when it looks like an option, and
    // complains of a further word only when the first one is a command. Asking an unknown command
    // for its help is refused too.
    const Case cases[] = {
        {{"help", "nope"}, "Unknown command \"nope\". See mirelda --help.\n"},
        {{"help", "--format"}, "Unknown command \"--format\". See mirelda --help.\n"},
        {{"help", "collect", "export"}, "Unknown argument export. Usage: mirelda help [COMMAND]\n"},
        {{"nope", "--help"}, "Unknown command \"nope\". See mirelda --help.\n"},
    };
    for (const auto& c : cases) {
        // Each case has at least two arguments, which this index relies on.
        SCOPED_TRACE(c.args[1]);
        auto result = mirelda(c.args);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
    }
}

TEST(CommandHelp, AnOptionsValueIsNoRequestForHelp) {
    support::TempDir dir;
    // The "-h" is the value of --title. Taken for a request for help, it would print the usage and
    // add nothing, so the output must start with the confirmation.
    auto added =
        mirelda({"--config-dir", dir.path().string(), "add", "note", "--title", "-h", "--start", "10:00"});
    EXPECT_EQ(added.exitCode, 0) << added.err;
    EXPECT_TRUE(added.out.starts_with("Added the note")) << added.out;
}

// What a usage line of the table says, read here on its own so that the program's reading is checked
// against it: the options with what each takes ("" for a flag, "DAY", "csv|json|markdown"), and the
// words that are no option nor an option's value ("call|note", "KEY", "PATH").
struct UsageParts {
    // Kept in the order of the usage line, each option once with the value it had where it was
    // first written.
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> positional;
};

// Brackets are turned into spaces, then the line is cut into words and the first, the command's
// name, is skipped. "x [--a DAY] | --b KEY" gives the options (--a, DAY) and (--b, KEY) and no
// positional word. A "|" standing alone only separates alternatives, while "csv|json" without
// spaces stays one word.
UsageParts partsOf(std::string_view usage) {
    std::string text(usage);
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '[' || c == ']'; }, ' ');
    std::istringstream in(text);
    std::vector<std::string> tokens;
    for (std::string token; in >> token;) {
        tokens.push_back(token);
    }
    UsageParts parts;
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        if (tokens[i] == "|") {
            continue;
        }
        if (!tokens[i].starts_with("--")) {
            parts.positional.push_back(tokens[i]);
            continue;
        }
        std::string name = tokens[i];
        std::string value;
        // The word after an option is taken as its value unless it is another option or a lone
        // "|". A usage line must therefore not put one of the command's own words right after a
        // flag, or that word would be read as the flag's value.
        if (i + 1 < tokens.size() && !tokens[i + 1].starts_with("--") && tokens[i + 1] != "|") {
            value = tokens[++i];
        }
        // An option that is written in several alternatives of the usage is listed once.
        if (std::none_of(parts.options.begin(), parts.options.end(),
                         [&](const auto& option) { return option.first == name; })) {
            parts.options.emplace_back(name, value);
        }
    }
    return parts;
}

// Follows getline: an empty text gives no parts, two separators in a row give an empty part
// between them, and a separator at the very end adds nothing, so "a|" gives just "a".
std::vector<std::string> splitAt(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, separator);) {
        parts.push_back(part);
    }
    return parts;
}

// The words of an example as a shell passes them, for the simple quoting the examples use.
std::vector<std::string> shellWords(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    // Tells an empty quoted word from no word at all: "" in quotes is kept as an empty argument,
    // while two spaces in a row add nothing.
    bool inWord = false;
    char quote = 0;
    for (char c : line) {
        // Inside quotes everything up to the same quote character is taken as it stands, spaces
        // included, so --title "a b" gives the two words --title and a b. There is no handling of
        // backslashes, so an example must not use them.
        if (quote) {
            if (c == quote) {
                quote = 0;
            } else {
                word += c;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
            inWord = true;
        } else if (c == ' ') {
            if (inWord) {
                words.push_back(word);
            }
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    // The last word has no space after it to push it.
    if (inWord) {
        words.push_back(word);
    }
    return words;
}

TEST(CommandHelp, ExamplesUseTheirCommandsOwnOptions) {
    for (const auto& command : app::commands()) {
        auto parts = partsOf(command.usage);
        for (const auto& example : command.examples) {
            SCOPED_TRACE(example.line);
            auto words = shellWords(example.line);
            // The program's name is searched for because an example may begin with something else,
            // such as the time fields of a cron line.
            auto start = std::find(words.begin(), words.end(), "mirelda");
            ASSERT_NE(start, words.end());
            // Makes sure there is a word after the program's name before it is read.
            ASSERT_LT(start + 1, words.end());
            EXPECT_EQ(start[1], command.name);
            for (auto word = start + 2; word < words.end(); ++word) {
                // Words that are no option are passed over; only options and their values are
                // checked.
                if (!word->starts_with("--")) {
                    continue;
                }
                auto option = std::find_if(parts.options.begin(), parts.options.end(),
                                           [&](const auto& o) { return o.first == *word; });
                ASSERT_NE(option, parts.options.end()) << *word << " is no option of " << command.usage;
                if (option->second.empty()) {
                    continue;
                }
                ASSERT_LT(word + 1, words.end()) << *word << " needs a value";
                // Steps onto the value, so that the loop goes on after it and does not look at it
                // as a word of its own.
                ++word;
                EXPECT_FALSE(word->starts_with("--")) << option->first << " needs a value";
                // Only a value written as a list of choices can be checked; for a placeholder such
                // as DAY any word is accepted.
                if (option->second.find('|') != std::string::npos) {
                    auto choices = splitAt(option->second, '|');
                    EXPECT_NE(std::find(choices.begin(), choices.end(), *word), choices.end()) << *word;
                }
            }
        }
    }
}

// --- The completions ---

// Runs the generated bash completion the way bash-completion does, in `workDir`, for the words of a
// command line whose last word is being completed; "=" stands alone where bash splits the line at it.
Words bashComplete(const std::filesystem::path& script, const std::filesystem::path& workDir,
                   const std::vector<std::string>& words) {
    // After the text given to -c, bash takes the next argument as $0, here the script to load, and
    // the rest as "$@", the words. If either file cannot be loaded the shell leaves with 9, which
    // the check of the exit status reports.
    std::vector<std::string> args{
        "-c",
        "source /usr/share/bash-completion/bash_completion && source \"$0\" || exit 9\n"
        // Outside a real completion bash refuses compopt; the options it sets are not checked here.
        "compopt() { :; }\n"
        "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); COMP_LINE=''\n"
        "for w in \"$@\"; do\n"
        "  [[ -n $COMP_LINE && $w != = && ${COMP_LINE: -1} != = ]] && COMP_LINE+=' '\n"
        "  COMP_LINE+=$w\n"
        "done\n"
        "COMP_POINT=${#COMP_LINE}\n"
        "_mirelda\n"
        "printf '%s\\n' \"${COMPREPLY[@]}\"",
        script.string()};
    // The words are joined into the line with spaces, except around "=": backfill, --sources, =,
    // te becomes "backfill --sources=te". The last word is the one being completed and the cursor
    // stands at the end of the line.
    args.insert(args.end(), words.begin(), words.end());
    auto run = support::runProcess("/bin/bash", args, workDir);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // A set, so neither the order of the offers nor a repeated one is noticed by the comparisons.
    Words offered;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        // With no offers printf still prints one empty line, which must not count as an offer.
        if (!line.empty()) {
            offered.insert(line);
        }
    }
    return offered;
}

// The bash completion, run in the folder of the script.
class HelpBashCompletion : public ::testing::Test {
  protected:
    void SetUp() override {
        auto script = mirelda({"--help-bash-completion"});
        // A fatal failure in SetUp keeps gtest from running the test body, so no test works with a
        // missing script.
        ASSERT_EQ(script.exitCode, 0) << script.err;
        // The temporary stream is closed at the end of this statement, so the script is complete
        // on disk before a shell reads it.
        std::ofstream(dir.path() / "mirelda.bash") << script.out;
    }

    Words complete(const std::vector<std::string>& words) {
        return bashComplete(dir.path() / "mirelda.bash", dir.path(), words);
    }

    support::TempDir dir;
};

// Builds the expected offers from a list of the program itself: an empty prefix takes the whole
// list, and the suffix is added to each name kept, as the "=" after an endpoint name.
template <typename List>
Words startingWith(const List& list, const std::string& prefix, const std::string& suffix = "") {
    Words words;
    for (const auto& item : list) {
        if (std::string(item).starts_with(prefix)) {
            words.insert(std::string(item) + suffix);
        }
    }
    return words;
}

TEST_F(HelpBashCompletion, OffersEveryCommandAndGlobalOptionOfHelp) {
    Words commands;
    for (const auto& command : app::commands()) {
        commands.insert(std::string(command.name));
    }
    // The empty last word stands for a cursor after a space, where a new word begins.
    EXPECT_EQ(complete({"mirelda", ""}), commands);
    // The sets must be equal, so an option that --help hides would fail the test if it were
    // offered here.
    EXPECT_EQ(complete({"mirelda", "--"}), (Words{"--config-dir", "--endpoint", "--help", "--version"}));
    // After a global option and its value the command comes next.
    EXPECT_EQ(complete({"mirelda", "--config-dir", "/tmp/x", "st"}), (Words{"standup"}));
    // The option and its value are one word here, so the word after it must already be completed
    // as a command.
    EXPECT_EQ(complete({"mirelda", "--endpoint=github=http://127.0.0.1:1", "sig"}),
              (Words{"sign-in", "sign-out"}));
}

TEST_F(HelpBashCompletion, OffersTheValuesTheProgramKnows) {
    struct Case {
        std::vector<std::string> words;
        Words expected;
    };
    std::vector<std::string> keys(store::settingKeys.begin(), store::settingKeys.end());
    std::vector<std::string> sources(collect::sourceNames.begin(), collect::sourceNames.end());
    // In bash the offer replaces the whole word, so for "jira,g" the part already written comes
    // back with each name: jira,github and jira,gitlab. Where "=" stands alone, only the value
    // after it is offered.
    const Case cases[] = {
        {{"mirelda", "config", ""}, {"fill-env", "get", "set", "unset"}},
        {{"mirelda", "config", "get", ""}, startingWith(keys, "")},
        {{"mirelda", "config", "set", "jira."}, startingWith(keys, "jira.")},
        {{"mirelda", "config", "set", "github.token", ""}, {}},
        {{"mirelda", "test-connection", ""}, startingWith(sources, "")},
        {{"mirelda", "backfill", "--sources", ""}, startingWith(sources, "")},
        {{"mirelda", "backfill", "--sources", "jira,g"}, {"jira,github", "jira,gitlab"}},
        {{"mirelda", "backfill", "--sources", "=", "te"}, {"teams"}},
        {{"mirelda", "--endpoint", ""}, startingWith(net::endpointNames(), "", "=")},
        {{"mirelda", "--endpoint", "=", "gi"}, startingWith(net::endpointNames(), "gi", "=")},
        {{"mirelda", "collect", "--date", ""}, {"today", "yesterday"}},
        {{"mirelda", "collect", "--from", "=", "y"}, {"yesterday"}},
        {{"mirelda", "collect", ""}, {"--date", "--from", "--to", "--yes"}},
        {{"mirelda", "standup", "--"},
         {"--date", "--format", "--from", "--highlighted", "--mark", "--schema", "--since-last", "--to",
          "--week"}},
        {{"mirelda", "add", ""}, {"call", "note"}},
        {{"mirelda", "add", "note", "--t"}, {"--title", "--text"}},
        {{"mirelda", "export", "--r"}, {"--raw-cells"}},
        // Free text and numbers: nothing to offer.
        {{"mirelda", "add", "note", "--title", ""}, {}},
        {{"mirelda", "backfill", "--delay", ""}, {}},
        {{"mirelda", "sign-out", ""}, {}},
        // The choices of an option are that option's values, never words of the command.
        {{"mirelda", "export", "--format", ""}, {"csv", "json", "markdown"}},
        {{"mirelda", "export", "--format", "=", "m"}, {"markdown"}},
        {{"mirelda", "export", "c"}, {}},
        {{"mirelda", "export", "--format", "json", "--f"}, {"--force", "--format", "--from"}},
        {{"mirelda", "help", "ex"}, {"export"}},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& w : c.words) {
            line += w + " ";
        }
        // The line is built only to name the case in a failure.
        EXPECT_EQ(complete(c.words), c.expected) << line;
    }
}

TEST_F(HelpBashCompletion, OffersFilesForPathsAndFolders) {
    // A folder and a file with the same beginning: an option for any path must offer both, one for
    // a folder only the first. The prefix is needed because the script itself lies in this folder
    // too.
    std::filesystem::create_directory(dir.path() / "old-data");
    std::ofstream(dir.path() / "old.db") << "";
    EXPECT_EQ(complete({"mirelda", "import-legacy", "old"}), (Words{"old-data", "old.db"}));
    EXPECT_EQ(complete({"mirelda", "config", "fill-env", "old."}), (Words{"old.db"}));
    EXPECT_EQ(complete({"mirelda", "--config-dir", "old"}), (Words{"old-data"}));
}

// The three shells, each running the script the program writes for it from a folder of its own, in a
// working folder that holds one folder and one file to offer.
class ShellCompletion : public ::testing::Test {
  protected:
    void SetUp() override {
        // The zsh script gets a folder of its own because that folder is put on zsh's function
        // path, and its name starts with an underscore because compinit looks for such files
        // there.
        std::filesystem::create_directories(dir.path() / "zsh");
        std::filesystem::create_directories(dir.path() / "zdotdir");
        const std::pair<const char*, const char*> scripts[] = {{"--help-bash-completion", "mirelda.bash"},
                                                               {"--help-zsh-completion", "zsh/_mirelda"},
                                                               {"--help-fish-completion", "mirelda.fish"}};
        for (const auto& [option, file] : scripts) {
            auto script = mirelda({option});
            ASSERT_EQ(script.exitCode, 0) << option << ": " << script.err;
            std::ofstream(dir.path() / file) << script.out;
        }
        // zsh completes only in its line editor, on a terminal: started on one, it completes the line
        // of MIRELDA_ZSH_LINE once, as Tab would, and ends. compadd -O gives the matches compadd adds,
        // after its own filtering against what is written; the calls that only gather words for
        // compsys itself (-O, -A, -D) are left out.
        std::ofstream(dir.path() / "zdotdir" / ".zshrc") << R"(fpath=("$MIRELDA_ZSH_FUNCTIONS" $fpath)
autoload -U compinit && compinit -u -D
compadd() {
    if (( ! ${@[(I)-[OAD]]} )); then
        local -a matches
        builtin compadd -O matches "$@"
        (($#matches)) && print -rl -- $matches >> "$MIRELDA_ZSH_MATCHES"
    fi
    builtin compadd "$@"
}
complete-given-line() {
    BUFFER=$MIRELDA_ZSH_LINE
    CURSOR=$#BUFFER
    zle complete-word
    print ran > "$MIRELDA_ZSH_RAN"
    BUFFER=exit
    zle accept-line
}
zle -N zle-line-init complete-given-line
)";
        // Apart from the folder of the scripts, so that an empty word completed to files gives
        // exactly these two names.
        std::filesystem::create_directory(work.path() / "old-data");
        std::ofstream(work.path() / "old.db") << "";
    }

    // Uses the same helper as the bash tests above but runs in the working folder, so all three
    // shells see the same files.
    Words bash(const std::vector<std::string>& words) {
        return bashComplete(dir.path() / "mirelda.bash", work.path(), words);
    }

    Words fish(const std::vector<std::string>& words) {
        // fish gets a home folder of its own, so the configuration and the data of the user who
        // runs the tests neither change the offers nor are changed.
        auto home = dir.path() / "fish-home";
        // The script's path and the line are passed as arguments and read from $argv, so neither
        // needs quoting inside the command. `complete -C` prints what fish would offer for that
        // line.
        auto run =
            support::runProcess("/usr/bin/env",
                                {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                                 "XDG_DATA_HOME=" + (home / "data").string(), "fish", "--no-config", "-c",
                                 "source $argv[1]; and complete -C $argv[2]",
                                 (dir.path() / "mirelda.fish").string(), lineOf(words)},
                                work.path());
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        // "export\tdescription", and folders with their "/".
        Words offered;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);) {
            // Without a tab, find gives npos and the whole line is kept.
            line = line.substr(0, line.find('\t'));
            // The slash is taken off so that a folder compares equal to the name the other shells
            // give.
            if (line.ends_with('/')) {
                line.pop_back();
            }
            offered.insert(line);
        }
        return offered;
    }

    // Starts an interactive zsh on a pseudo-terminal and lets the .zshrc above complete the line.
    // The offers come back through a file, not through the terminal, whose output is mixed with
    // what the line editor draws. A second file shows that the completion ran.
    Words zsh(const std::vector<std::string>& words) {
        auto matches = dir.path() / "zsh-matches";
        auto ran = dir.path() / "zsh-ran";
        // The .zshrc adds to the file of matches, so offers of an earlier call would mix with the
        // new ones; and an old "ran" file would hide that this call completed nothing.
        std::filesystem::remove(matches);
        std::filesystem::remove(ran);
        std::vector<std::string> environment;
        // Copies the environment without the two variables that are set anew below, since with two
        // entries of the same name it is not certain which one zsh would take.
        for (char** variable = environ; *variable; ++variable) {
            std::string_view text(*variable);
            if (!text.starts_with("TERM=") && !text.starts_with("ZDOTDIR=")) {
                environment.emplace_back(text);
            }
        }
        // A dumb terminal would turn the line editor off.
        environment.insert(
            environment.end(),
            {"TERM=xterm", "ZDOTDIR=" + (dir.path() / "zdotdir").string(),
             "MIRELDA_ZSH_FUNCTIONS=" + (dir.path() / "zsh").string(), "MIRELDA_ZSH_LINE=" + lineOf(words),
             "MIRELDA_ZSH_MATCHES=" + matches.string(), "MIRELDA_ZSH_RAN=" + ran.string()});
        // These pointers lead into the strings of `environment`, which must not be changed or
        // grown from here on. execve expects the list to end in a null pointer.
        std::vector<char*> envp;
        for (auto& variable : environment) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        std::string workDir = work.path().string();
        // -d: none of the system's zshrc, only the one above.
        std::string arguments[] = {"zsh", "-d", "-i"};
        // Built before the fork, like the environment and the folder's name, so that the child has
        // nothing left to allocate.
        char* argv[] = {arguments[0].data(), arguments[1].data(), arguments[2].data(), nullptr};

        int terminal = -1;
        // The child gets the new terminal as its standard input, output and error; the parent
        // keeps the other end in `terminal`. The null pointers leave the terminal's name unasked
        // and its settings and size at their defaults.
        pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
        if (pid < 0) {
            ADD_FAILURE() << "forkpty failed";
            return {};
        }
        // The child must not return into the test program. If the folder cannot be entered or zsh
        // cannot be started it leaves by _exit, which skips the exit handlers and buffers copied
        // from the parent.
        if (pid == 0) {
            if (chdir(workDir.c_str()) == 0) {
                execve("/usr/bin/zsh", argv, envp.data());
            }
            _exit(127);
        }
        // What zsh draws is read and dropped, so that it never waits on a full terminal; reading fails
        // once it has ended.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool ended = false;
        while (!ended) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            // The time left is worked out anew in each round, so a shell that keeps drawing cannot
            // stretch the wait beyond 30 seconds.
            if (left <= 0) {
                break;
            }
            pollfd ready{.fd = terminal, .events = POLLIN, .revents = 0};
            // Covers both a timeout and an interrupted wait: the loop goes round, and the check of
            // the deadline decides whether to go on.
            if (poll(&ready, 1, static_cast<int>(left)) <= 0) {
                continue;
            }
            char buffer[4096];
            ended = read(terminal, buffer, sizeof buffer) <= 0;
        }
        if (!ended) {
            // Without this the waitpid below could wait forever for a shell that hangs.
            kill(pid, SIGKILL);
            ADD_FAILURE() << "zsh did not end after completing " << lineOf(words);
        }
        close(terminal);
        int status = 0;
        // Collects the ended child so that no zombie is left behind. Its status is not looked at;
        // the file checked next is the proof that it did its work.
        waitpid(pid, &status, 0);
        // No file of matches can mean that there was nothing to offer or that zsh never got to
        // complete. This file tells the two apart, so an empty result can be trusted by cases that
        // expect one.
        EXPECT_TRUE(std::filesystem::exists(ran)) << "zsh did not complete " << lineOf(words);

        Words offered;
        // When nothing was offered the file does not exist; reading then fails at once and the set
        // stays empty.
        std::ifstream in(matches);
        for (std::string line; std::getline(in, line);) {
            offered.insert(line);
        }
        return offered;
    }

    // Joins the words with single spaces. An empty last word leaves a space at the end, so
    // {"mirelda", ""} gives "mirelda ", which tells the shell that a new word begins. Words are
    // not quoted, so they must not contain spaces.
    static std::string lineOf(const std::vector<std::string>& words) {
        std::string line;
        for (const auto& word : words) {
            line += (line.empty() ? "" : " ") + word;
        }
        return line;
    }

    support::TempDir dir;
    support::TempDir work;
};

TEST_F(ShellCompletion, ScriptsAreValidForTheirShell) {
    for (const auto& [shell, file] :
         {std::pair{"/bin/bash", "mirelda.bash"}, std::pair{"/usr/bin/zsh", "zsh/_mirelda"},
          std::pair{"/usr/bin/fish", "mirelda.fish"}}) {
        // With -n each of these shells only reads the script for its syntax and runs none of it.
        auto check = support::runProcess(shell, {"-n", (dir.path() / file).string()});
        EXPECT_EQ(check.exitCode, 0) << shell << ": " << check.err;
        EXPECT_EQ(check.err, "") << shell;
    }
}

// Works out what to expect from the usage lines of the command table and asks each shell in turn.
// A new option is covered without a change here, while a new placeholder or a command with words
// of its own fails until the tables below say what it completes to.
TEST_F(ShellCompletion, EveryCommandItsWordsItsOptionsAndTheirValues) {
    const Words files{"old-data", "old.db"};
    const Words keys(store::settingKeys.begin(), store::settingKeys.end());
    const Words sources(collect::sourceNames.begin(), collect::sourceNames.end());
    Words commands;
    for (const auto& command : app::commands()) {
        commands.insert(std::string(command.name));
    }
    // What the value of an option completes to, by what the usage writes after it.
    const std::map<std::string, Words> byPlaceholder = {
        {"DAY", {"today", "yesterday"}},
        {"LIST", sources},
        {"KEY", keys},
        {"FILE", files},
        {"PATH", files},
        {"DIR", {"old-data"}},
        {"COMMAND", commands},
        // Free text, numbers and times: nothing to offer.
        {"TEXT", {}},
        {"N", {}},
        {"SECONDS", {}},
        {"MINUTES", {}},
        {"HH:MM", {}},
    };
    auto valuesOf = [&](const std::string& value) {
        // A list of choices is its own answer: "csv|json|markdown" gives the three words. Other
        // values are looked up by their placeholder.
        if (value.find('|') != std::string::npos) {
            auto choices = splitAt(value, '|');
            return Words(choices.begin(), choices.end());
        }
        auto found = byPlaceholder.find(value);
        if (found == byPlaceholder.end()) {
            // An unknown placeholder is a failure of its own, since an empty set alone could pass
            // unnoticed where the shell offers nothing either.
            ADD_FAILURE() << "say here what " << value << " completes to";
            return Words{};
        }
        return found->second;
    };
    // The words of a command that are no option, after the command and after one of them.
    struct Positional {
        // What is typed after the command, the last word being the one to complete; {"get", ""}
        // for config stands for "mirelda config get ".
        std::vector<std::string> after;
        Words expected;
    };
    // The usage line says only that there are words, not what they complete to, so that is written
    // out here by command. The jira settings are listed by hand, so a new one has to be added.
    const std::map<std::string, std::vector<Positional>> positional = {
        {"add", {{{""}, {"call", "note"}}}},
        {"test-connection", {{{""}, sources}}},
        {"import-legacy", {{{"old"}, files}}},
        {"config",
         {{{""}, {"fill-env", "get", "set", "unset"}},
          {{"get", ""}, keys},
          {{"set", "jira."}, {"jira.email", "jira.kind", "jira.project_keys", "jira.token", "jira.url"}},
          {{"set", "github.token", ""}, {}},
          {{"fill-env", "old."}, {"old.db"}}}},
        {"search", {{{""}, {}}}},
        {"help", {{{""}, commands}, {{"st"}, {"standup"}}}},
    };
    struct Shell {
        std::string name;
        std::function<Words(const std::vector<std::string>&)> complete;
        // fish offers options once a "-" is written, as its own completions do.
        bool optionsOnEmptyWord;
    };
    const Shell shells[] = {
        {"bash", [this](const auto& words) { return bash(words); }, true},
        {"zsh", [this](const auto& words) { return zsh(words); }, true},
        {"fish", [this](const auto& words) { return fish(words); }, false},
    };
    for (const auto& shell : shells) {
        SCOPED_TRACE(shell.name);
        EXPECT_EQ(shell.complete({"mirelda", ""}), commands);
        for (const auto& command : app::commands()) {
            std::string name(command.name);
            SCOPED_TRACE(name);
            // Takes its words by value and puts the program and the command in front, so {"--"}
            // for collect becomes mirelda, collect, --.
            auto line = [&](std::vector<std::string> rest) {
                rest.insert(rest.begin(), {"mirelda", name});
                return rest;
            };
            auto parts = partsOf(command.usage);
            Words options;
            for (const auto& option : parts.options) {
                options.insert(option.first);
            }

            auto words = positional.find(name);
            if (parts.positional.empty()) {
                // Keeps the table above in step with the usage lines: an entry for a command that
                // has lost its words fails here.
                EXPECT_EQ(words, positional.end()) << name << " has no words of its own";
                EXPECT_EQ(shell.complete(line({""})), shell.optionsOnEmptyWord ? options : Words{});
            } else {
                ASSERT_NE(words, positional.end())
                    << "say here what the words of " << command.usage << " complete to";
                for (const auto& c : words->second) {
                    SCOPED_TRACE(lineOf(c.after));
                    EXPECT_EQ(shell.complete(line(c.after)), c.expected);
                }
            }
            if (options.empty()) {
                continue;
            }
            EXPECT_EQ(shell.complete(line({"--"})), options);
            for (const auto& [option, value] : parts.options) {
                SCOPED_TRACE(option);
                if (value.empty()) {
                    // A flag takes no value, so the options must follow it again, and the flag
                    // already written is still among them.
                    EXPECT_EQ(shell.complete(line({option, "--"})), options);
                } else {
                    // Right after an option with a value only that value may be offered, none of
                    // the command's options or words.
                    EXPECT_EQ(shell.complete(line({option, ""})), valuesOf(value));
                }
            }
        }
    }
}

TEST_F(ShellCompletion, GlobalOptionsListsAndValuesAfterAnEqualsSignInZshAndFish) {
    Words globals{"--config-dir", "--endpoint", "--help", "--version"};
    Words endpoints = startingWith(net::endpointNames(), "gi");
    Words withEquals;
    for (const auto& name : endpoints) {
        // fish offers the word whole, so a name such as github-api is expected as
        // --endpoint=github-api=, with the option in front and the "=" that awaits the address.
        withEquals.insert("--endpoint=" + name + "=");
    }
    struct Case {
        std::vector<std::string> words;
        // zsh's matches leave out what comes before "=" or "," and the "=" it adds after a name.
        Words zsh;
        // fish gives the word as it would stand on the line, so "--config-dir=old" comes back as
        // "--config-dir=old-data", without the slash that the helper takes off.
        Words fish;
    };
    // For plain words the two shells agree. They differ where the word already holds "=" or ",":
    // for "--format=j" zsh gives "json" and fish "--format=json".
    const Case cases[] = {
        {{"mirelda", "exp"}, {"export"}, {"export"}},
        {{"mirelda", "--"}, globals, globals},
        {{"mirelda", "--config-dir", "/tmp/x", "st"}, {"standup"}, {"standup"}},
        {{"mirelda", "--config-dir", "old"}, {"old-data"}, {"old-data"}},
        {{"mirelda", "--config-dir=old"}, {"old-data"}, {"--config-dir=old-data"}},
        {{"mirelda", "--endpoint", "gi"}, endpoints, startingWith(net::endpointNames(), "gi", "=")},
        {{"mirelda", "--endpoint=gi"}, endpoints, withEquals},
        {{"mirelda", "backfill", "--sources", "jira,g"},
         {"github", "gitlab"},
         {"jira,github", "jira,gitlab"}},
        {{"mirelda", "export", "--format=j"}, {"json"}, {"--format=json"}},
        {{"mirelda", "export", "c"}, {}, {}},
        {{"mirelda", "export", "--output", "old."}, {"old.db"}, {"old.db"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(lineOf(c.words));
        EXPECT_EQ(zsh(c.words), c.zsh);
        EXPECT_EQ(fish(c.words), c.fish);
    }
}

}  // namespace
