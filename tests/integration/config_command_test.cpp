/*
 * Runs the built program as a separate process and checks its `config` command from the outside:
 * exit code, standard output, standard error, and the rows left in `mirelda.db`. The fixture gives
 * a test its own configuration directory, runs the command in it, and opens the same database
 * directly, so stored values can be compared with what the program prints or planted without going
 * through it. A second helper, `OnTerminal`, runs the program on a pseudo-terminal for the one
 * path that piped input cannot reach, the hidden prompt. The expected messages and listings are
 * compared word for word in many places, so a change of wording or of a default in the program
 * shows up here.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "store/database.h"
#include "store/migrations.h"
#include "store/secret_protection.h"
#include "store/settings.h"
#include "support/run_mirelda.h"
#include "support/temp_dir.h"

using namespace mirelda;
namespace support = mirelda::testing;

namespace {

// GoogleTest builds a new fixture object for each test, so settings saved by one test are not seen
// by another.
class ConfigCommandTest : public ::testing::Test {
  protected:
    // Puts the configuration directory and the word `config` before the given words. An empty
    // `args` therefore runs plain `config`, which lists the settings. `input` is what the program
    // gets on standard input, read when a test passes `-` as the value or file.
    support::ProcessResult config(std::vector<std::string> args, const std::string& input = {}) {
        std::vector<std::string> all{"--config-dir", dir.path().string(), "config"};
        all.insert(all.end(), args.begin(), args.end());
        return support::runProcess(MIRELDA_BINARY, all, {}, {}, input);
    }

    // Opens the file the program itself uses. Running the migrations here lets a test plant or
    // read rows before the program has ever run in the directory, as tests that begin with
    // `storeRaw` do.
    store::Database database() {
        auto db = store::openDatabase((dir.path() / "mirelda.db").string());
        store::runMigrations(db);
        return db;
    }

    // Every row of the settings table as "key=value", in key order.
    std::string rows() {
        auto db = database();
        std::string text;
        for (const auto& row : db.select("SELECT key, value FROM settings ORDER BY key")) {
            // A NULL value is written as `(null)` so that it differs from an empty string in
            // before-and-after comparisons.
            text += store::textOf(row.at(0)).value_or("") + "=" +
                    store::textOf(row.at(1)).value_or("(null)") + "\n";
        }
        // Closed before returning, so that the test's connection does not stay open while the next
        // program process uses the database.
        db.close();
        return text;
    }

    // Gives the value as it is stored, so a sealed secret comes back sealed. `(no row)` means the
    // key is absent, which differs from a row holding an empty string.
    std::string raw(const std::string& key) {
        auto db = database();
        auto found = db.select("SELECT value FROM settings WHERE key = ?", {key});
        db.close();
        return found.empty() ? "(no row)" : store::textOf(found.front().at(0)).value_or("(null)");
    }

    // Writes past the program's trimming, validation and sealing, to set up states that `config
    // set` would refuse or never produce. An existing row is overwritten.
    void storeRaw(const std::string& key, const std::string& value) {
        auto db = database();
        db.execute(
            "INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = "
            "excluded.value",
            {key, value});
        db.close();
    }

    // Binary mode keeps the bytes unchanged for searching. A file that cannot be opened gives an
    // empty string.
    std::string fileBytes(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }

    // Holds the database and any input files. Its path is passed to the program on each run, so it
    // has to live as long as the test.
    support::TempDir dir;
};

}  // namespace

TEST_F(ConfigCommandTest, ListsTheSettingsInOrderWithSecretsMasked) {
    ASSERT_EQ(config({"set", "timezone", "Europe/Paris"}).exitCode, 0);
    ASSERT_EQ(config({"set", "jira.token", "jira-secret-value"}).exitCode, 0);
    auto list = config({});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    // The whole listing is compared, so adding, reordering or changing the default of a setting
    // means editing this text. Only the two values set above differ from a fresh directory. A
    // secret shows as `(set)` or `(empty)`, whereas an ordinary empty value shows nothing after
    // the equals sign.
    EXPECT_EQ(list.out,
              "timezone = Europe/Paris\n"
              "auto_collect_minutes = 60\n"
              "github.username = \n"
              "github.token = (empty)\n"
              "gitlab.url = https://gitlab.com\n"
              "gitlab.token = (empty)\n"
              "jira.url = \n"
              "jira.email = \n"
              "jira.token = (set)\n"
              "jira.project_keys = QWTR\n"
              "teams.ics_url = (empty)\n"
              "teams.tenant = common\n"
              "teams.client_id = \n"
              "secrets.key_file_copy = no\n"
              "time.run_gap_minutes = 45\n"
              "time.lone_event_minutes = 15\n"
              "time.working_day_minutes = 480\n"
              "time.round_minutes = 15\n"

              "github.url = https://github.com\n"
              "jira.kind = cloud\n");
}

TEST_F(ConfigCommandTest, ASecretReadFromStandardInputIsSealedAndGivenBackOnlyWhenAsked) {
    const std::string token = "ghp_TokenFromStandardInput0123";
    auto set = config({"set", "github.token", "-"}, token + "\n");
    EXPECT_EQ(set.exitCode, 0) << set.err;
    EXPECT_EQ(set.out.find(token), std::string::npos);

    EXPECT_TRUE(raw("github.token").starts_with("mirelda-sealed:v1:")) << raw("github.token");
    // Searches the raw file instead of querying the row, so a plain copy of the token left
    // elsewhere in the database file would be found too.
    EXPECT_EQ(fileBytes(dir.path() / "mirelda.db").find(token), std::string::npos);

    auto list = config({});
    EXPECT_NE(list.out.find("github.token = (set)\n"), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find(token), std::string::npos);

    // Naming the secret in `get` is what unseals it; the listing above shows only that it is set.
    auto get = config({"get", "github.token"});
    EXPECT_EQ(get.exitCode, 0) << get.err;
    EXPECT_EQ(get.out, token + "\n") << "the value is stored trimmed";
}

TEST_F(ConfigCommandTest, ValuesAreStoredTrimmed) {
    ASSERT_EQ(config({"set", "jira.url", "  https://acme.atlassian.net  "}).exitCode, 0);
    EXPECT_EQ(config({"get", "jira.url"}).out, "https://acme.atlassian.net\n");
    EXPECT_EQ(raw("jira.url"), "https://acme.atlassian.net");
}

TEST_F(ConfigCommandTest, RefusalsStoreNothing) {
    ASSERT_EQ(config({"set", "github.username", "octo"}).exitCode, 0);
    // Taken after one setting is saved, so the comparison catches a changed or deleted row as well
    // as an added one.
    const auto before = rows();
    std::string knownNames;
    // Builds the list of names in the order of `settingKeys`, with a comma before each name but
    // the first, so this expected message follows the settings when one is added.
    for (auto key : store::settingKeys) {
        knownNames += (knownNames.empty() ? "" : ", ") + std::string(store::settingEnvName(key));
    }
    // An empty `err` means the wording is not checked, only that something was written to standard
    // error.
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string input;
        int exitCode;
        std::string err;
    };
    // Values, keys and usage that are refused exit with 2; text with no known variable and a file
    // that cannot be opened exit with 1. 1441 is the first value above the limit of 1440. The
    // Mars/Olympus text has two bad values, and both are reported in one run. `jira_url=x` counts
    // as unknown because variable names are matched with their case.
    const Case cases[] = {
        {"minutes above the day",
         {"set", "auto_collect_minutes", "1441"},
         "",
         2,
         "auto_collect_minutes: A number of minutes between 0 (off) and 1440.\n"},
        {"an ill-formed URL read from standard input",
         {"set", "gitlab.url", "-"},
         "gitlab.example.com\n",
         2,
         "gitlab.url: Must be a URL starting with https:// (or http://).\n"},
        {"an unknown zone from .env text",
         {"fill-env", "-"},
         "MIRELDA_TIMEZONE=Mars/Olympus\nJIRA_PROJECT_KEYS=QWTR,\n",
         2,
         "timezone: Unknown timezone.\njira.project_keys: Project keys separated by commas, like QWTR, "
         "DEVOPS.\n"},
        {"nothing recognised",
         {"fill-env", "-"},
         "HOME=/root\njira_url=x\n",
         1,
         "No known variable found. Write each setting as NAME=VALUE on a line of its own, NAME being "
         "one of: " +
             knownNames + ".\n"},
        {"an unknown key to read", {"get", "teams.oauth_token"}, "", 2, ""},
        {"an unknown key to change", {"set", "github.user", "x"}, "", 2, ""},
        {"set without a value", {"set", "github.username"}, "", 2, ""},
        {"an unknown action", {"unset", "github.username"}, "", 2, ""},
        {"a file that is not there",
         {"fill-env", "/nonexistent/.env"},
         "",
         1,
         "Cannot open /nonexistent/.env.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = config(c.args, c.input);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        if (!c.err.empty()) {
            EXPECT_EQ(result.err, c.err);
        } else {
            EXPECT_FALSE(result.err.empty());
        }
        EXPECT_EQ(result.out, "");
        // Checked inside the loop, so a case that stored something is named by its trace instead
        // of being blamed on a later one.
        EXPECT_EQ(rows(), before);
    }
}

// The planted URL has no scheme, which `config set` would have refused. Saving a valid, unrelated
// user name must then fail with the message for `jira.url`, and the user name must not be stored
// either.
TEST_F(ConfigCommandTest, TheWholeMapIsValidatedNotOnlyTheChangedKey) {
    storeRaw("jira.url", "jira.example.com");
    auto set = config({"set", "github.username", "octo"});
    EXPECT_EQ(set.exitCode, 2);
    EXPECT_EQ(set.err, "jira.url: Must be a URL starting with https:// (or http://).\n");
    EXPECT_EQ(raw("github.username"), "(no row)");
}

TEST_F(ConfigCommandTest, FillEnvSavesTheKnownVariablesAndNamesThemInOrder) {
    auto env = dir.path() / "legacy.env";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the program reads it. The lines cover an unknown name, a bare value, an `export`
    // prefix with double quotes, and a trailing comment that must not end up in the user name.
    std::ofstream(env)
        << "APP_NAME=old\nGITHUB_TOKEN=ghp_fromenv\nexport JIRA_URL=\"https://acme.atlassian.net\"\n"
           "GITHUB_USERNAME=octo # me\n";
    auto fill = config({"fill-env", env.string()});
    EXPECT_EQ(fill.exitCode, 0) << fill.err;
    // The names follow the order of the text, not that of the settings list, where
    // `github.username` comes before `github.token`. The unknown `APP_NAME` is passed over without
    // a mention.
    EXPECT_EQ(fill.out, "Filled: GITHUB_TOKEN, JIRA_URL, GITHUB_USERNAME.\n");
    EXPECT_EQ(config({"get", "jira.url"}).out, "https://acme.atlassian.net\n");
    EXPECT_EQ(config({"get", "github.username"}).out, "octo\n");
    EXPECT_EQ(config({"get", "github.token"}).out, "ghp_fromenv\n");
    EXPECT_TRUE(raw("github.token").starts_with("mirelda-sealed:v1:"));
}

TEST_F(ConfigCommandTest, ChangingTheTenantOrClientIdSignsOutOfMicrosoft) {
    storeRaw("teams.oauth_token", "{\"access_token\":\"a\"}");
    // No tenant row has been stored yet, so the trimmed value is compared with the default,
    // `common`. As they are equal, the sign-in row must survive.
    auto other = config({"set", "teams.tenant", " common "});
    EXPECT_EQ(other.exitCode, 0) << other.err;
    EXPECT_EQ(other.out, "") << "the same tenant once trimmed";
    EXPECT_NE(raw("teams.oauth_token"), "(no row)");

    auto tenant = config({"set", "teams.tenant", "contoso.onmicrosoft.com"});
    EXPECT_EQ(tenant.exitCode, 0) << tenant.err;
    EXPECT_NE(tenant.out.find("Signed out of Microsoft"), std::string::npos) << tenant.out;
    EXPECT_EQ(raw("teams.oauth_token"), "(no row)");

    // The change of tenant has just deleted the row, so it is planted again to test the client ID
    // on its own.
    storeRaw("teams.oauth_token", "{\"access_token\":\"b\"}");
    ASSERT_EQ(config({"set", "teams.client_id", "11111111-2222-3333-4444-555555555555"}).exitCode, 0);
    EXPECT_EQ(raw("teams.oauth_token"), "(no row)");
}

TEST_F(ConfigCommandTest, ASecretThatCannotBeUnsealedIsKeptUntilReplacedOnPurpose) {
    // Sealed with a random key that the program does not have, so the text has the sealed form but
    // cannot be opened.
    const auto foreign = store::sealSecret("token of another account", store::randomSecretKey());
    storeRaw("jira.token", foreign);

    auto list = config({});
    EXPECT_NE(list.out.find("jira.token = (cannot be unsealed: set it again)\n"), std::string::npos)
        << list.out;
    auto get = config({"get", "jira.token"});
    EXPECT_EQ(get.exitCode, 1);
    EXPECT_EQ(get.err, "The stored Jira API token cannot be unsealed with this user's key: set it again.\n");

    ASSERT_EQ(config({"set", "github.username", "octo"}).exitCode, 0);
    // The comparison is with the sealed text itself: a save must carry over a value it cannot
    // read, not write it back empty or sealed anew.
    EXPECT_EQ(raw("jira.token"), foreign) << "saving another setting must not destroy it";

    // An explicit empty value is a deliberate replacement. The row stays and holds an empty
    // string, with no sealed prefix.
    ASSERT_EQ(config({"set", "jira.token", ""}).exitCode, 0);
    EXPECT_EQ(raw("jira.token"), "");
}

// The command line shows in the shell's history and, while the command runs, to every user of the
// computer: a secret given there is saved, with a warning saying so and what to do instead.
TEST_F(ConfigCommandTest, ASecretGivenAsAnArgumentIsSavedWithAWarning) {
    const std::string token = "ghp_GivenOnTheCommandLine0123";
    auto set = config({"set", "github.token", token});
    EXPECT_EQ(set.exitCode, 0) << set.err;
    EXPECT_EQ(set.out, "");
    EXPECT_EQ(set.err,
              "Warning: github.token was given on the command line, which keeps it in the shell's history "
              "and shows it to other users while the command runs. Give - instead to type it or pipe it on "
              "standard input.\n");
    EXPECT_EQ(config({"get", "github.token"}).out, token + "\n");

    // Neither command exposes a secret: the first sets an ordinary value, and the second clears a
    // token with an empty one. Both must leave standard error empty.
    for (const auto& quiet : std::vector<std::vector<std::string>>{{"set", "github.username", "octo"},
                                                                   {"set", "github.token", ""}}) {
        auto result = config(quiet);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, "") << quiet[1];
    }
}

TEST_F(ConfigCommandTest, StandardInputGivesOneLineOfAtMost64KB) {
    struct Case {
        const char* name;
        std::string input;
        std::string stored;
    };
    // The limit counts the first line without its line end. The first input is 1,048,576
    // characters long, but replacing the second `y` by a line break leaves a first line of one
    // character, so it is accepted. 65,536 characters plus a line break is the longest line that
    // passes.
    const Case cases[] = {
        {"the first line only, as yes would send", std::string(1 << 20, 'y').replace(1, 1, "\n"), "y"},
        {"a Windows line end", "ghp_FromWindows\r\nsecond line\r\n", "ghp_FromWindows"},
        {"no line end at all", "ghp_NoLineEnd", "ghp_NoLineEnd"},
        {"a line of exactly 64 KB", std::string(65536, 't') + "\n", std::string(65536, 't')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto set = config({"set", "gitlab.token", "-"}, c.input);
        EXPECT_EQ(set.exitCode, 0) << set.err;
        EXPECT_EQ(set.err, "");
        EXPECT_EQ(config({"get", "gitlab.token"}).out, c.stored + "\n");
    }

    // Taken after the loop, so it includes the token saved by the last accepted case, which the
    // refusals below must leave in place.
    const auto before = rows();
    // One character over the limit, with no line break to end the line sooner.
    auto tooLong = config({"set", "gitlab.token", "-"}, std::string(65537, 't'));
    EXPECT_EQ(tooLong.exitCode, 2);
    EXPECT_EQ(tooLong.err, "The line read from standard input is longer than 64 KB: nothing was saved.\n");
    // For `fill-env` the limit applies to the whole text, not to a line. The valid first line must
    // not be saved even though only the long comment after it goes over.
    auto envTooLong = config({"fill-env", "-"}, "GITHUB_USERNAME=octo\n" + std::string(70000, '#'));
    EXPECT_EQ(envTooLong.exitCode, 2);
    EXPECT_EQ(envTooLong.err, "The text read from standard input is longer than 64 KB: nothing was saved.\n");
    EXPECT_EQ(rows(), before);
}

// A token never holds a line break: saved, it would only fail later, at a collection, as a broken
// request header.
TEST_F(ConfigCommandTest, ASecretWithALineBreakIsRefused) {
    const auto before = rows();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        std::string err;
    };
    // A carriage return directly before the line feed is part of a Windows line end and is
    // dropped, but one in the middle of the line stays in the value and gets it refused. The same
    // rule holds for the three ways a secret can arrive.
    const Case cases[] = {
        {"given as an argument",
         {"set", "jira.token", "first\nsecond"},
         "",
         "jira.token: It must be one line, without line breaks or other control characters.\n"},
        {"a carriage return from standard input",
         {"set", "github.token", "-"},
         "ghp_a\rghp_b\n",
         "github.token: It must be one line, without line breaks or other control characters.\n"},
        {"from .env text",
         {"fill-env", "-"},
         "GITLAB_TOKEN=glpat-a\rb\n",
         "gitlab.token: It must be one line, without line breaks or other control characters.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = config(c.args, c.input);
        EXPECT_EQ(result.exitCode, 2);
        // Only the ending is compared, which leaves room for text before the refusal, such as the
        // warning about a secret given as an argument.
        EXPECT_TRUE(result.err.ends_with(c.err)) << result.err;
        EXPECT_EQ(rows(), before);
    }
}

namespace {

// The program on a terminal of its own (a pseudo-terminal), and everything that terminal shows.
class OnTerminal {
  public:
    // `words` is taken by value because `argv` needs writable pointers into strings that stay
    // alive until `execv`. The first word becomes the program's `argv[0]`, and the null pointer
    // ends the list.
    explicit OnTerminal(std::vector<std::string> words) {
        std::vector<char*> argv;
        for (auto& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        // The child gets the new terminal as its standard input, output and error, while the
        // parent keeps the controlling end in `terminal_`. On failure `pid_` is -1, which
        // `started()` reports.
        pid_ = forkpty(&terminal_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            execv(MIRELDA_BINARY, argv.data());
            // Reached only when `execv` fails. `_exit` ends the child at once, without running the
            // exit handlers it shares with the test process or going on with the tests.
            _exit(127);
        }
    }
    // The object owns a process and a descriptor; a copy would end and close them a second time.
    OnTerminal(const OnTerminal&) = delete;
    OnTerminal& operator=(const OnTerminal&) = delete;
    ~OnTerminal() {
        // True when a test left early, before `wait()`. The child is killed and then reaped, so
        // that neither a running program nor a zombie outlives the test.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(terminal_);
    }

    bool started() const { return pid_ > 0; }
    // Reads what the terminal shows until it shows `until`, or until the program has ended when
    // `until` is empty; false when that did not come in 20 s.
    bool readUntil(std::string_view until) {
        // One deadline for the whole call: each poll waits only for the time left, so a program
        // that keeps printing cannot extend it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Searches the text gathered so far, not just the latest piece, so a prompt split over two
        // reads is still found. Text shown before the call counts as well.
        while (until.empty() || shown.find(until) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{.fd = terminal_, .events = POLLIN, .revents = 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            char buffer[4096];
            auto got = read(terminal_, buffer, sizeof buffer);
            // Once the program has closed its end, Linux reports an error on this read and not an
            // end of file, so both count as the end. That is success only if the caller was
            // waiting for the end.
            if (got <= 0) {
                return until.empty();
            }
            shown.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }
    void type(const std::string& text) const {
        EXPECT_EQ(write(terminal_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Call it before `wait()`, which sets `pid_` to -1; `kill` takes that number to mean all
    // processes the user may signal.
    void signal(int number) const { kill(pid_, number); }
    // The wait status of the program once it has ended.
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        // Tells the destructor that the child is already reaped, since its process number may by
        // then belong to another process.
        pid_ = -1;
        return status;
    }
    // On Linux the controlling end reports the settings of the terminal the program uses. They can
    // still be read after the program has ended, because the test keeps this end open.
    bool echoes() const {
        termios settings{};
        tcgetattr(terminal_, &settings);
        return (settings.c_lflag & ECHO) != 0;
    }

    // Gathers what the terminal sent back, including any echo of typed text, so a token that was
    // echoed would be found here.
    std::string shown;

  private:
    int terminal_ = -1;
    pid_t pid_ = -1;
};

}  // namespace

// On a terminal the value is asked for and typed without being shown; Ctrl-C while it is asked for
// leaves the terminal showing what is typed again.
TEST_F(ConfigCommandTest, ATerminalOnStandardInputIsAskedWithoutEcho) {
    const std::string token = "ghp_TypedOnTheTerminal0123";
    const std::vector<std::string> words{
        MIRELDA_BINARY, "--config-dir", dir.path().string(), "config", "set", "github.token", "-"};
    {
        OnTerminal program(words);
        ASSERT_TRUE(program.started());
        EXPECT_TRUE(program.readUntil("github.token (typing is not shown): ")) << program.shown;
        // Asked as soon as the prompt is seen, so the program has to turn echo off before it
        // writes the prompt, not after.
        EXPECT_FALSE(program.echoes());
        program.type(token + "\n");
        // Reads to the end before waiting, so the program cannot stall on output nobody reads and
        // the searches below cover everything it showed.
        EXPECT_TRUE(program.readUntil("")) << program.shown;
        auto status = program.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << program.shown;
        EXPECT_EQ(program.shown.find(token), std::string::npos) << program.shown;
        EXPECT_EQ(program.shown.find("Warning"), std::string::npos) << program.shown;
    }
    EXPECT_EQ(config({"get", "github.token"}).out, token + "\n");
    {
        OnTerminal program(words);
        ASSERT_TRUE(program.started());
        EXPECT_TRUE(program.readUntil("(typing is not shown): ")) << program.shown;
        // Sent only after the prompt has appeared, when echo is already off and there is something
        // to restore.
        program.signal(SIGINT);
        auto status = program.wait();
        // The program must end by the signal itself, not by a normal exit with some code, so that
        // its caller can tell it was interrupted.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
        EXPECT_TRUE(program.echoes());
    }
    // The interrupted command must leave the token saved by the first run unchanged.
    EXPECT_EQ(config({"get", "github.token"}).out, token + "\n");
}

TEST_F(ConfigCommandTest, AFurtherAccountIsAddedListedAndRemovedKeepingItsEvents) {
    auto set = config({"set", "github@oss.token", "-"}, "ghp_SecondAccount0001\n");
    ASSERT_EQ(set.exitCode, 0) << set.err;
    ASSERT_EQ(config({"set", "github@oss.username", "ada-oss"}).exitCode, 0);
    // Shows that the token of an added account is not stored as typed, like that of the main one.
    EXPECT_NE(raw("github@oss.token"), "ghp_SecondAccount0001");

    auto list = config({});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    // An added account is listed after the fixed settings. Its URL was not set here, yet it is
    // shown with the default.
    EXPECT_TRUE(
        list.out.ends_with("github@oss.url = https://github.com\n"
                           "github@oss.username = ada-oss\n"
                           "github@oss.token = (set)\n"))
        << list.out;
    EXPECT_EQ(config({"get", "github@oss.token"}).out, "ghp_SecondAccount0001\n");

    auto removed = config({"unset", "github@oss"});
    EXPECT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_EQ(removed.out,
              "Removing the account github@oss and its settings. The events it collected are kept.\n"
              "Removed github@oss.\n");
    EXPECT_EQ(raw("github@oss.token"), "(no row)");
    EXPECT_EQ(config({}).out.find("github@oss"), std::string::npos);
    // The account no longer exists, so removing it again fails with 1.
    EXPECT_EQ(config({"unset", "github@oss"}).exitCode, 1);
}

TEST_F(ConfigCommandTest, AKeyOfNoAccountIsRefusedSayingWhy) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The first three keys are refused for their label, service or field. The last key is valid,
    // but its value has no scheme: the URL rule applies to added accounts too, and the message
    // carries the full key.
    const Case cases[] = {
        {{"set", "github@OSS.token", "x"},
         "\"OSS\" cannot label an account. A label is 1 to 20 lower-case letters, digits, - or _, starting "
         "with a letter or a digit.\n"},
        {{"set", "teams@home.ics_url", "x"},
         "Teams has one account only: its settings are the teams.* ones.\n"},
        {{"set", "gitlab@client.email", "x"},
         "An account of GitLab has the fields url, token: write gitlab@client.FIELD.\n"},
        {{"set", "jira@acme.url", "acme.example"},
         "jira@acme.url: Must be a URL starting with https:// (or http://).\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        auto result = config(c.args);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.err, c.err);
    }
    // Being the one case with a valid key, this is where a row could have been written before the
    // value was checked.
    EXPECT_EQ(raw("jira@acme.url"), "(no row)");
}
