#include "app/startup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "support/temp_dir.h"

namespace mirelda::app {
namespace {

struct FakeHostRecord {
    std::mutex mutex;
    std::vector<std::string> opened;
    std::vector<std::pair<std::string, Json>> pushes;
};

HostServices recordingHost(FakeHostRecord& record) {
    return HostServices{
        .openUrl =
            [&record](const std::string& url) {
                std::lock_guard lock(record.mutex);
                record.opened.push_back(url);
            },
        .revealItem = [](const std::filesystem::path&) {},
        .push =
            [&record](const std::string& event, const Json& payload) {
                std::lock_guard lock(record.mutex);
                record.pushes.emplace_back(event, payload);
            },
    };
}

std::string failureOf(Application& app, std::string_view operation, const Json& args = Json::object()) {
    try {
        app.bridge().call(operation, args);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(accepted)";
}

TEST(Startup, CreatesTheDatabaseAndDrawsTheFirstPage) {
    testing::TempConfigDir config;
    FakeHostRecord record;
    Application app(recordingHost(record), {});
    EXPECT_EQ(failureOf(app, "render", Json{{"fragment", "#/"}, {"sequence", 1}}),
              "Mirelda has not started.");

    app.bridge().call("start", Json::object());
    EXPECT_TRUE(std::filesystem::exists(config.path() / "mirelda.db"));
    Json page = app.bridge().call("render", Json{{"fragment", "#/"}, {"sequence", 1}});
    EXPECT_EQ(page["page"], "day");
    EXPECT_EQ(page["stale"], false);
    EXPECT_EQ(app.bridge().call("databaseFilePath", Json::object()), (config.path() / "mirelda.db").string());
}

TEST(Startup, FailsWithTheDatabaseMessageWhenTheFileIsNoDatabase) {
    testing::TempConfigDir config;
    {
        std::ofstream file(config.path() / "mirelda.db");
        for (int i = 0; i < 200; ++i) {
            file << "This is not a database, only some text.";
        }
    }
    FakeHostRecord record;
    Application app(recordingHost(record), {});
    EXPECT_EQ(failureOf(app, "start"), "file is not a database");
    EXPECT_EQ(failureOf(app, "render", Json{{"fragment", "#/"}, {"sequence", 1}}),
              "Mirelda has not started.");
}

TEST(Startup, OpensOnlyWebMailAndPhoneAddresses) {
    testing::TempConfigDir config;
    FakeHostRecord record;
    Application app(recordingHost(record), {});
    struct Case {
        const char* url;
        bool opened;
    };
    const Case cases[] = {
        {"https://example.com/", true}, {"HTTP://example.com/", true},   {"mailto:me@example.com", true},
        {"tel:+33123456789", true},     {"javascript:alert(1)", false},  {"file:///etc/passwd", false},
        {"mirelda://app/", false},      {"httpx://example.com/", false}, {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::string outcome = failureOf(app, "openUrl", Json{{"url", c.url}});
        EXPECT_EQ(outcome, c.opened ? "(accepted)" : "Only web, mail and phone addresses can be opened.");
    }
    EXPECT_EQ(record.opened, (std::vector<std::string>{"https://example.com/", "HTTP://example.com/",
                                                       "mailto:me@example.com", "tel:+33123456789"}));
}

TEST(Startup, PushesTheJobStatusToThePageAtEveryChange) {
    testing::TempConfigDir config;
    FakeHostRecord record;
    Application app(recordingHost(record), {});
    app.bridge().call("start", Json::object());
    app.context().jobs.run("backfill", [] {});
    std::lock_guard lock(record.mutex);
    ASSERT_EQ(record.pushes.size(), 2u);
    EXPECT_EQ(record.pushes[0],
              (std::pair<std::string, Json>{"jobStatus", Json{{"text", "Backfill running\u2026"}}}));
    // Once the job ends, the line tells the automatic collection's status (the default interval).
    EXPECT_EQ(record.pushes[1], (std::pair<std::string, Json>{
                                    "jobStatus", Json{{"text", "Automatic collection every 60 min."}}}));
}

TEST(Startup, SendsNoticesToThePage) {
    testing::TempConfigDir config;
    FakeHostRecord record;
    Application app(recordingHost(record), {});
    app.bridge().call("start", Json::object());
    showNotice(app.context(), "Could not save the highlight, please retry.");
    showNotice(app.context(), "Saved.", true);
    std::lock_guard lock(record.mutex);
    EXPECT_EQ(
        record.pushes,
        (std::vector<std::pair<std::string, Json>>{
            {"notice", Json{{"text", "Could not save the highlight, please retry."}, {"information", false}}},
            {"notice", Json{{"text", "Saved."}, {"information", true}}}}));
}

TEST(Startup, OffersTestOperationsOnlyUnderAutomation) {
    testing::TempConfigDir config;
    FakeHostRecord record;
    Application plain(recordingHost(record), {});
    Application automated(recordingHost(record), {.automation = true});
    for (const char* name : {"test.holdJob", "test.openedUrls", "test.delayRoute"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(plain.bridge().has(name));
        EXPECT_TRUE(automated.bridge().has(name));
    }
    // Under automation the opener only records, so tests never start a browser.
    automated.bridge().call("openUrl", Json{{"url", "https://example.com/"}});
    EXPECT_EQ(automated.bridge().call("test.openedUrls", Json::object()),
              Json::array({"https://example.com/"}));
    EXPECT_TRUE(record.opened.empty());
}

}  // namespace
}  // namespace mirelda::app
