#include "collect/run_log.h"

#include <gtest/gtest.h>

#include <thread>

using namespace mirelda::collect;

namespace {

TEST(RunLog, AFreshLogIsEmptyAndCollectsWithoutListener) {
    RunLog log;
    EXPECT_EQ(log.text(), "");
    EXPECT_TRUE(log.lines().empty());
    log.line("Collecting 2025-03-04.");
    log.warn("[gitlab] not configured, skipped.");
    EXPECT_EQ(log.text(), "Collecting 2025-03-04.\n[gitlab] not configured, skipped.");
}

TEST(RunLog, EachLineKeepsItsLevelAndReachesTheListenerBeforeTheCallReturns) {
    std::vector<std::string> heard;
    RunLog* self = nullptr;
    RunLog log([&](const LogLine& line) {
        heard.push_back(std::string(levelName(line.level)) + ":" + line.text);
        // The listener may read the log: the line is already in it.
        EXPECT_TRUE(self->text().ends_with(line.text));
    });
    self = &log;
    log.info("[github] 3 event(s).");
    EXPECT_EQ(heard.size(), 1u);
    log.warn("w");
    log.error("[jira] HTTP 401 from example.atlassian.net");
    log.line("Done.");
    EXPECT_EQ(heard,
              (std::vector<std::string>{"info:[github] 3 event(s).", "warn:w",
                                        "error:[jira] HTTP 401 from example.atlassian.net", "line:Done."}));
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2].level, LogLevel::error);
    EXPECT_EQ(log.text(), "[github] 3 event(s).\nw\n[jira] HTTP 401 from example.atlassian.net\nDone.");
}

TEST(RunLog, LinesWrittenFromSeveralThreadsAreAllKeptInTheOrderHeard) {
    std::vector<std::string> heard;
    RunLog log([&](const LogLine& line) { heard.push_back(line.text); });
    std::vector<std::jthread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&log, t] {
            for (int i = 0; i < 250; ++i) {
                log.line(std::to_string(t) + "-" + std::to_string(i));
            }
        });
    }
    writers.clear();
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1000u);
    ASSERT_EQ(heard.size(), 1000u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].text, heard[i]);
    }
}

}  // namespace
