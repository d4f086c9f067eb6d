#include <gtest/gtest.h>

#include <csignal>

#include <atomic>

#include "store/migrations.h"
#include "store/secret_protection.h"
#include "store/settings.h"
#include "support/config_folder.h"
#include "support/run_mirelda.h"
#include "support/stand_in_server.h"
#include "support/temp_dir.h"

using namespace mirelda;
namespace support = mirelda::testing;
using nlohmann::json;
using support::RecordedRequest;
using support::Reply;
using support::saveSettingsIn;

namespace {

// A folder whose settings point GitHub (user ada, in UTC) at a stand-in that finds nothing.
class CommandTest : public ::testing::Test {
  protected:
    // These answers are defaults. A test that needs another one registers the same method and path
    // again before it starts the program, and relies on the later registration being the one
    // served.
    void SetUp() override {
        saveSettingsIn(config,
                       {{"timezone", "UTC"}, {"github.username", "ada"}, {"github.token", "ghp_secret"}});
        github.on("GET", "/search/commits", Reply::json({{"items", json::array()}}));
        github.on("GET", "/users/ada/events", Reply::json(json::array()));
        github.on("GET", "/user", Reply::json({{"login", "ada"}}));
    }

    std::vector<std::string> withGlobals(std::vector<std::string> args) const {
        std::vector<std::string> all{"--config-dir", config.path().string(), "--endpoint",
                                     "github-api=" + github.url()};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }

    // The child's process id is handed to `started` while the child runs; the interrupt tests
    // store it there so that a server answer can signal the process. Other tests leave it empty.
    support::ProcessResult mirelda(std::vector<std::string> args,
                                   const std::function<void(int)>& started = {}) {
        return support::runProcess(MIRELDA_BINARY, withGlobals(std::move(args)), {}, started);
    }

    // The answers are typed at prompts ending in "[y/N] ". Lines come back ending in \r\n and with
    // the typed answer echoed, so expectations for this helper differ from those for the piped
    // one.
    support::ProcessResult onTerminal(std::vector<std::string> args, std::vector<std::string> answers = {}) {
        return support::runOnTerminal(MIRELDA_BINARY, withGlobals(std::move(args)), "[y/N] ",
                                      std::move(answers));
    }

    support::TempDir config;
    support::StandInServer github;
};

}  // namespace

TEST_F(CommandTest, BackfillPrintsEveryLineAndExitsZeroWhenEveryDayWasCollected) {
    auto result = mirelda({"backfill", "--since", "2025-03-01", "--until", "2025-03-02", "--delay", "0"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The whole output is compared, so an extra, missing or reordered line fails the test. Days
    // run from the newest to the oldest, which is why 2025-03-02 is counted as 1/2.
    EXPECT_EQ(result.out,
              "[gitlab] not configured, skipped\n"
              "[jira] not configured, skipped\n"
              "[teams] not configured, skipped\n"
              "Collecting 2 day(s) from 2025-03-02 back to 2025-03-01: github\n"
              "2025-03-02  github 0  (1/2)\n"
              "2025-03-01  github 0  (2/2)\n"
              "Done: 2 day(s) collected.\n");
    auto searches = github.requests("GET", "/search/commits");
    // A fatal check, because the lines below index into the list.
    ASSERT_EQ(searches.size(), 2u);
    // The first search is for the newest day. Its bounds are that day's midnight and the next one,
    // written with Z because the settings put the user in UTC.
    EXPECT_EQ(searches[0].param("q"), "author:ada author-date:2025-03-02T00:00:00Z..2025-03-03T00:00:00Z");
    EXPECT_EQ(searches[0].header("Authorization"), "Bearer ghp_secret");
}

TEST_F(CommandTest, BackfillRefusedAtTheStartExitsTwo) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string printed;  // on either output
    };
    // Each case fails for one reason only. 2025-02-30 has the right shape but is no day of the
    // calendar, so it shows that the date is checked beyond its pattern.
    std::vector<Case> cases = {
        {"an unreadable day",
         {"--since", "2025-02-30"},
         "Invalid date \"2025-02-30\": use YYYY-MM-DD, today or yesterday."},
        {"the newest day first",
         {"--since", "2025-03-02", "--until", "2025-03-01"},
         "The newest day is before the oldest one."},
        {"an unknown source",
         {"--since", "2025-03-01", "--sources", "github,bitbucket"},
         "Unknown source \"bitbucket\": use github, gitlab, jira or teams."},
        {"no configured source",
         {"--since", "2025-03-01", "--sources", "jira"},
         "No configured source to collect."},
        {"no oldest day", {"--until", "2025-03-01"}, "Give the oldest day with --since."},
        {"a delay that is no number",
         {"--since", "2025-03-01", "--delay", "fast"},
         "The option --delay needs a number of seconds, like 2.1."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"backfill"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto result = mirelda(args);
        EXPECT_EQ(result.exitCode, 2);
        // The two outputs are joined because only the wording and the exit status matter here, not
        // which stream carries the message.
        EXPECT_NE((result.out + result.err).find(c.printed), std::string::npos) << result.out << result.err;
    }
    // The server is shared by the whole loop, so a zero here means that none of the refused runs
    // got as far as a request.
    EXPECT_EQ(github.requestCount(), 0u);
}

// The two answers are served in turn: the search for 2025-03-02 finds nothing and counts as
// collected, the one for 2025-03-01 gets the 401. That gives one day collected and 2025-03-01 as
// the day to resume from.
TEST_F(CommandTest, BackfillStoppedOnAProblemExitsOne) {
    github.on("GET", "/search/commits",
              {Reply::json({{"items", json::array()}}), Reply::text("Bad credentials", 401)});
    auto result = mirelda({"backfill", "--since", "2025-03-01", "--until", "2025-03-02", "--delay", "0"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.out.find(
                  "2025-03-02  github 0  (1/2)\n"
                  "Stopped on 2025-03-01 (github): GitHub refused the token (Bad credentials): create a new "
                  "one and save it in github.token. Service's answer: HTTP 401 from 127.0.0.1:" +
                  std::to_string(github.port()) +
                  ": Bad credentials\n"
                  "1 day(s) collected before the problem. After fixing it, resume with the newest day set "
                  "to 2025-03-01.\n"),
              std::string::npos)
        << result.out;
    // The failure text quotes the service's answer, so this checks that the token does not come
    // along with it.
    EXPECT_EQ(result.out.find("ghp_secret"), std::string::npos);
}

// Ctrl-C while a day is collected: that day is finished, the next one is not begun.
TEST_F(CommandTest, TheFirstInterruptStopsAfterTheDayInProgress) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        // The requests of the SIGINT pass would otherwise still be counted in the SIGTERM pass,
        // and the check for a single search would see two.
        github.clearRequests();
        // Written by the `started` callback and read by the server's answer while the test waits
        // for the child, hence atomic. The answer holds both variables by reference, so it must
        // not be called after this pass; the next pass registers a new one.
        std::atomic<int> pid = 0;
        std::atomic<int> searches = 0;
        github.on("GET", "/search/commits", [&](const RecordedRequest&) {
            // Only the first search sends the signal. A signal from a later search would be a
            // second interrupt, which ends the program at once instead of letting it print where
            // it stopped.
            if (++searches == 1) {
                ::kill(pid, signal);
                // The signal is taken in on a thread of its own: the answer leaves it time to arrive
                // while the day is still in progress.
                return Reply::json({{"items", json::array()}}).after(std::chrono::milliseconds(300));
            }
            return Reply::json({{"items", json::array()}});
        });
        auto result = mirelda({"backfill", "--since", "2025-03-01", "--until", "2025-03-03", "--delay", "0"},
                              [&](int started) { pid = started; });
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_NE(result.out.find(
                      "2025-03-03  github 0  (1/3)\n"
                      "Stopped before 2025-03-02: 1 day(s) collected. Resume with the newest day set to "
                      "2025-03-02.\n"),
                  std::string::npos)
            << result.out;
        // The printed text alone would not show whether the next day had been started; a single
        // search does.
        EXPECT_EQ(github.requests("GET", "/search/commits").size(), 1u);
    }
}

TEST_F(CommandTest, ASecondInterruptEndsTheProgramAtOnce) {
    std::atomic<int> pid = 0;
    // Recent days, so the day reads the event feed after the commit search: one interrupt at each.
    github.on("GET", "/search/commits", [&](const RecordedRequest&) {
        ::kill(pid, SIGINT);
        return Reply::json({{"items", json::array()}});
    });
    // The answer is held back for two seconds so that the program is still waiting for it when the
    // second signal arrives. Answered at once, the day could finish and the run could end by the
    // ordinary stop.
    github.on("GET", "/users/ada/events", [&](const RecordedRequest&) {
        ::kill(pid, SIGINT);
        return Reply::json(json::array()).after(std::chrono::milliseconds(2000));
    });
    auto result = mirelda({"backfill", "--since", "yesterday", "--until", "today", "--delay", "0"},
                          [&](int started) { pid = started; });
    // The child has to die of the signal itself, not exit with a status of its own, and so it has
    // no chance to print the "Stopped" line.
    EXPECT_EQ(result.signal, SIGINT) << result.out << result.err;
    EXPECT_EQ(result.out.find("Stopped"), std::string::npos) << result.out;
}

TEST_F(CommandTest, TestConnectionPrintsWhoseCredentialsTheSettingsHold) {
    auto ok = mirelda({"test-connection", "github"});
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    EXPECT_EQ(ok.out, "Connected as ada.\n");
    EXPECT_EQ(github.requests("GET", "/user").size(), 1u);

    // From here on the same request is refused, which turns the second run into the failing case:
    // nothing on standard output, the reason on standard error.
    github.on("GET", "/user", Reply::text("Bad credentials", 401));
    auto refused = mirelda({"test-connection", "github"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "GitHub refused the token (Bad credentials): create a new one and save it in github.token. "
              "Service's answer: HTTP 401 from 127.0.0.1:" +
                  std::to_string(github.port()) + ": Bad credentials\n");

    // The settings of the fixture hold nothing for Jira, so the command fails with status 1, while
    // an unknown or absent source name below is a usage error with status 2.
    auto blank = mirelda({"test-connection", "jira"});
    EXPECT_EQ(blank.exitCode, 1);
    EXPECT_EQ(blank.err, "Fill in the fields of this source first.\n");

    for (const auto& args :
         std::vector<std::vector<std::string>>{{"test-connection", "bitbucket"}, {"test-connection"}}) {
        auto wrong = mirelda(args);
        EXPECT_EQ(wrong.exitCode, 2) << wrong.err;
    }
    // One request from the accepted run and one from the refused run; the runs after them added
    // none.
    EXPECT_EQ(github.requests("GET", "/user").size(), 2u);
}

// Two years of GitHub alone without a pause: 731 searches, about 6 minutes of answers.
const std::vector<std::string> twoYears = {"backfill",   "--since", "2023-01-01", "--until",
                                           "2024-12-31", "--delay", "0"};
// 365 days of 2023 and 366 of 2024 make 731. At 0.5 s each that is 365.5 s, or 6.09 minutes,
// printed as 6.
const std::string twoYearsEstimate =
    "This backfill collects 731 day(s) from github: about 731 requests, about 6 min at about 0.5 s per "
    "request.";

TEST_F(CommandTest, ALongBackfillAsksOnATerminalBeforeItStarts) {
    auto declined = onTerminal(twoYears, {"n"});
    EXPECT_EQ(declined.exitCode, 2) << declined.out;
    EXPECT_NE(declined.out.find(twoYearsEstimate + "\r\nStart it? [y/N] n\r\nNot started.\r\n"),
              std::string::npos)
        << declined.out;
    // Checked before the accepted run below, which uses the same server and would make the count
    // meaningless.
    EXPECT_EQ(github.requestCount(), 0u);

    auto accepted = onTerminal(twoYears, {"y"});
    EXPECT_EQ(accepted.exitCode, 0) << accepted.out;
    EXPECT_EQ(github.requests("GET", "/search/commits").size(), 731u);
    // The bar sits below the lines with the time left, and is gone at the end.
    EXPECT_NE(accepted.out.find("2024-12-31  github 0  (1/731)\r\n"), std::string::npos);
    // Only the fixed parts around the time left are looked for, since the time itself depends on
    // how fast the run goes.
    EXPECT_NE(accepted.out.find("] 1/731, about "), std::string::npos) << accepted.out.substr(0, 2000);
    EXPECT_NE(accepted.out.find(" left"), std::string::npos);
    EXPECT_NE(accepted.out.find("Done: 731 day(s) collected.\r\n"), std::string::npos);
    // The last bytes are the full bar, then a return to the start of the line and the sequence
    // that erases to its end, which leaves no bar on the screen.
    EXPECT_TRUE(accepted.out.ends_with("] 731/731\r\x1b[K"))
        << accepted.out.substr(accepted.out.size() - 200);
}

// Without a terminal there is nobody to ask, so the run is refused with status 2 before any
// request, and --yes takes the place of the answer.
TEST_F(CommandTest, ALongBackfillOutsideATerminalNeedsYes) {
    auto refused = mirelda(twoYears);
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.err, twoYearsEstimate +
                               "\nNot started: add --yes to start it without this question (from cron or a "
                               "script).\n");
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(github.requestCount(), 0u);

    auto args = twoYears;
    args.push_back("--yes");
    auto started = mirelda(args);
    EXPECT_EQ(started.exitCode, 0) << started.err;
    // With --yes the estimate is still printed, on standard error, so the plain progress lines on
    // standard output stay free of it.
    EXPECT_EQ(started.err, twoYearsEstimate + "\n");
    // Plain lines, as a log file or cron's mail keeps them: no bar.
    EXPECT_EQ(started.out.find('\r'), std::string::npos);
    EXPECT_NE(started.out.find("2023-01-01  github 0  (731/731)\nDone: 731 day(s) collected.\n"),
              std::string::npos);

    // No answers are supplied: with --yes the question must not appear on a terminal either.
    auto onTerminalWithYes = onTerminal(args);
    EXPECT_EQ(onTerminalWithYes.exitCode, 0);
    EXPECT_EQ(onTerminalWithYes.out.find("[y/N]"), std::string::npos);
}

// Run on a terminal because that is where the question would show up; two days must bring neither
// the estimate nor the question.
TEST_F(CommandTest, AShortBackfillStartsWithoutAWord) {
    auto result = onTerminal({"backfill", "--since", "2025-03-01", "--until", "2025-03-02", "--delay", "0"});
    EXPECT_EQ(result.exitCode, 0) << result.out;
    EXPECT_EQ(result.out.find("This backfill"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("[y/N]"), std::string::npos);
}
