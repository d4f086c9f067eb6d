// The manual page and the bash completion the build writes with the program itself: both follow the
// command table of --help, the page is clean roff, and the completion offers what the program accepts.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "app/command_line.h"
#include "collect/collection_run.h"
#include "net/endpoints.h"
#include "store/settings.h"
#include "support/run_mirelda.h"
#include "support/temp_dir.h"

using namespace mirelda;
namespace support = mirelda::testing;

namespace {

using Words = std::set<std::string>;

std::string manualPage() {
    auto page = support::runProcess(MIRELDA_BINARY, {"--help-man"});
    EXPECT_EQ(page.exitCode, 0) << page.err;
    return page.out;
}

TEST(HelpManPage, IsCleanRoffThatManRenders) {
    // -ww: every warning groff knows; -z: no output, only the warnings.
    auto check = support::runProcess("/usr/bin/groff", {"-man", "-Tutf8", "-ww", "-z"}, {}, {}, manualPage());
    EXPECT_EQ(check.exitCode, 0);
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
    for (const auto& command : app::commands()) {
        ASSERT_NE(help.find("\n  " + std::string(command.usage) + "\n"), std::string::npos) << command.usage;
        EXPECT_NE(text.find(std::string(command.usage)), std::string::npos) << command.usage;
    }
    for (const auto& option : app::globalOptions()) {
        ASSERT_NE(help.find("\n  " + option.usage + " "), std::string::npos) << option.usage;
        EXPECT_NE(text.find(option.usage), std::string::npos) << option.usage;
    }
    EXPECT_NE(text.find("mirelda - Personal daily activity log"), std::string::npos) << text;
}

TEST(HelpManPage, HiddenOptionsStayOutOfHelp) {
    auto help = support::runProcess(MIRELDA_BINARY, {"--help"}).out;
    for (const char* hidden : {"--help-man", "--help-bash-completion", "--automation"}) {
        EXPECT_EQ(help.find(hidden), std::string::npos) << hidden;
    }
}

// Runs the generated completion the way bash-completion does, for the words of a command line whose
// last word is being completed; "=" stands alone where bash splits the line at it.
class HelpBashCompletion : public ::testing::Test {
  protected:
    void SetUp() override {
        auto script = support::runProcess(MIRELDA_BINARY, {"--help-bash-completion"});
        ASSERT_EQ(script.exitCode, 0) << script.err;
        std::ofstream(dir.path() / "mirelda.bash") << script.out;
    }

    Words complete(const std::vector<std::string>& words) {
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
            (dir.path() / "mirelda.bash").string()};
        args.insert(args.end(), words.begin(), words.end());
        auto run = support::runProcess("/bin/bash", args, dir.path());
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        Words offered;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty()) {
                offered.insert(line);
            }
        }
        return offered;
    }

    support::TempDir dir;
};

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
    EXPECT_EQ(complete({"mirelda", ""}), commands);
    EXPECT_EQ(complete({"mirelda", "--"}), (Words{"--config-dir", "--endpoint", "--help", "--version"}));
    // After a global option and its value the command comes next.
    EXPECT_EQ(complete({"mirelda", "--config-dir", "/tmp/x", "st"}), (Words{"standup"}));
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
    const Case cases[] = {
        {{"mirelda", "config", ""}, {"fill-env", "get", "set"}},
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
        {{"mirelda", "collect", ""}, {"--date", "--from", "--to"}},
        {{"mirelda", "standup", "--"}, {"--date", "--highlighted"}},
        {{"mirelda", "add", ""}, {"call", "note"}},
        {{"mirelda", "add", "note", "--t"}, {"--title", "--text"}},
        {{"mirelda", "export", "--r"}, {"--raw-cells"}},
        // Free text and numbers: nothing to offer.
        {{"mirelda", "add", "note", "--title", ""}, {}},
        {{"mirelda", "backfill", "--delay", ""}, {}},
        {{"mirelda", "sign-out", ""}, {}},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& w : c.words) {
            line += w + " ";
        }
        EXPECT_EQ(complete(c.words), c.expected) << line;
    }
}

TEST_F(HelpBashCompletion, OffersFilesForPathsAndFolders) {
    std::filesystem::create_directory(dir.path() / "old-data");
    std::ofstream(dir.path() / "old.db") << "";
    EXPECT_EQ(complete({"mirelda", "import-legacy", "old"}), (Words{"old-data", "old.db"}));
    EXPECT_EQ(complete({"mirelda", "config", "fill-env", "old."}), (Words{"old.db"}));
    EXPECT_EQ(complete({"mirelda", "--config-dir", "old"}), (Words{"old-data"}));
}

}  // namespace
