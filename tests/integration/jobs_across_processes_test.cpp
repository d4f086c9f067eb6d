#include <gtest/gtest.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "support/config_folder.h"
#include "support/run_mirelda.h"
#include "support/stand_in_server.h"
#include "support/temp_dir.h"

using namespace mirelda;
namespace support = mirelda::testing;
using nlohmann::json;
using support::Reply;

namespace {

// Two programs on one folder, as the window and a command line started by cron are: the first one's
// collection hangs on a GitHub that holds its request open for as long as `holding` says.
class JobsAcrossProcesses : public ::testing::Test {
  protected:
    void SetUp() override {
        support::saveSettingsIn(
            config, {{"timezone", "UTC"}, {"github.username", "ada"}, {"github.token", "ghp_secret"}});
        // The flag is read at each request, not when the route is registered, so a test can change
        // the answer while the server runs.
        github.on("GET", "/search/commits", [this](const support::RecordedRequest&) {
            return holding ? Reply::never() : Reply::json({{"items", json::array()}});
        });
        github.on("GET", "/users/ada/events", Reply::json(json::array()));
    }

    std::vector<std::string> withGlobals(std::vector<std::string> args) const {
        std::vector<std::string> all{"--config-dir", config.path().string(), "--endpoint",
                                     "github-api=" + github.url()};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }

    // Waits until the stand-in has received `count` requests in all.
    void waitForRequests(std::size_t count) const {
        // The limit of 20 seconds turns a job that never sends its request into a failure instead
        // of an endless wait.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (github.requestCount() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_GE(github.requestCount(), count) << "the first job never reached GitHub";
    }

    support::TempDir config;
    std::atomic<bool> holding = true;
    support::StandInServer github;
};

const std::vector<std::string> collectDay = {"collect", "--date", "2025-03-04"};
const std::vector<std::string> backfillDays = {"backfill",   "--since", "2025-03-01", "--until",
                                               "2025-03-02", "--delay", "0"};

}  // namespace

TEST_F(JobsAcrossProcesses, ASecondJobIsRefusedWithTheRunningJobsNameAndExitsTwo) {
    struct Case {
        std::string name;
        std::vector<std::string> first;
        std::vector<std::string> second;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"a collection during a collection", collectDay, collectDay,
         "Wait for the collection in progress to finish, then try again.\n"},
        {"a collection during a backfill", backfillDays, collectDay,
         "Wait for the backfill in progress to finish, then try again.\n"},
        {"a backfill during a collection", collectDay, backfillDays,
         "Wait for the collection in progress to finish, then try again.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the request of the previous case would satisfy waitForRequests(1) at once,
        // and the second program could start before the first has its job.
        github.clearRequests();
        support::RunningProcess first(MIRELDA_BINARY, withGlobals(c.first));
        waitForRequests(1);
        auto second = support::runProcess(MIRELDA_BINARY, withGlobals(c.second));
        EXPECT_EQ(second.exitCode, 2) << second.out << second.err;
        EXPECT_EQ(second.err, c.refusal);
        EXPECT_EQ(github.requestCount(), 1u) << "the refused job fetched something";
        // The first one is still at its request: the refusal took nothing from it.
        first.signal(SIGKILL);
        // The killed program is reaped before the next case, which uses the same folder and would
        // otherwise risk being refused itself.
        first.wait();
    }
}

TEST_F(JobsAcrossProcesses, AJobEndedByTheSystemLeavesTheWayFree) {
    {
        support::RunningProcess first(MIRELDA_BINARY, withGlobals(collectDay));
        waitForRequests(1);
        first.signal(SIGKILL);
        first.wait();
    }
    // Lifted before the next program starts, or its request would hang like the first one's.
    holding = false;
    auto next = support::runProcess(MIRELDA_BINARY, withGlobals(collectDay));
    EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
    // The file is still there after a job that ended normally, so its existence alone does not
    // mean that a job is running.
    auto lockFile = config.path() / "mirelda.db-job";
    ASSERT_TRUE(std::filesystem::exists(lockFile));
    // Exactly 0600: readable and writable by the owner, with nothing for the group or others.
    EXPECT_EQ(std::filesystem::status(lockFile).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}
