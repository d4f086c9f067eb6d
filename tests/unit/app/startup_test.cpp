/*
 * Drives a whole Application through its bridge, as the page does, with a host that records
 * instead of touching the desktop. Calls go in by operation name with JSON arguments; results come
 * back as JSON, refusals as exceptions, and messages to the page as pushes in the record. Drawing
 * a page needs a successful start first, while opening addresses and revealing the database file
 * work without one. Each test has its own configuration folder, which is declared before the
 * application so that it outlives it.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "support/temp_dir.h"

namespace mirelda::app {
namespace {

// What the application asked of its host, in order of arrival. The mutex guards all three lists,
// so callbacks may arrive from different threads.
struct FakeHostRecord {
    std::mutex mutex;
    std::vector<std::string> opened;
    std::vector<std::string> revealed;
    std::vector<std::pair<std::string, Json>> pushes;
};

// The callbacks hold a reference to the record, so it must outlive the application that uses them.
// The tests ensure this by declaring the record first.
HostServices recordingHost(FakeHostRecord& record) {
    return HostServices{
        .openUrl =
            [&record](const std::string& url) {
                std::lock_guard lock(record.mutex);
                record.opened.push_back(url);
            },
        .revealItem =
            [&record](const std::filesystem::path& item) {
                std::lock_guard lock(record.mutex);
                record.revealed.push_back(item.string());
            },
        .push =
            [&record](const std::string& event, const Json& payload) {
                std::lock_guard lock(record.mutex);
                record.pushes.emplace_back(event, payload);
            },
    };
}

// Returns the message of the exception an operation throws, or "(accepted)" when it throws none,
// so one table can hold refusals and successes alike. The result of a successful call is dropped.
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
    EXPECT_EQ(failureOf(app, "render", Json{{"fragment", "#/"}, {"sequence", 1}, {"firstRows", 30}}),
              "Mirelda has not started.");

    app.bridge().call("start", Json::object());
    EXPECT_TRUE(std::filesystem::exists(config.path() / "mirelda.db"));
    Json page = app.bridge().call("render", Json{{"fragment", "#/"}, {"sequence", 1}, {"firstRows", 30}});
    EXPECT_EQ(page["page"], "day");
    EXPECT_EQ(page["stale"], false);
    EXPECT_EQ(page["laterRows"], false);
    // The first drawing was complete, as laterRows was false, so there is nothing left to fetch
    // for sequence 1 and the answer is null.
    EXPECT_EQ(app.bridge().call("laterRows", Json{{"sequence", 1}}), Json(nullptr));
    EXPECT_EQ(app.bridge().call("databaseFilePath", Json::object()), (config.path() / "mirelda.db").string());
}

// The page asks for its first drawing with the start, as it begins to load.
TEST(Startup, GivesTheFirstPageWithTheStartWhenAskedFor) {
    testing::TempConfigDir config;
    FakeHostRecord record;
    Application app(recordingHost(record), {});
    const Json firstPage{{"fragment", "#/settings"}, {"firstRows", 30}};
    Json started = app.bridge().call("start", firstPage);
    EXPECT_EQ(started["firstPage"]["page"], "settings");
    EXPECT_EQ(started["firstPage"]["stale"], false);
    // The drawing a render of that page with sequence 1 gives.
    EXPECT_EQ(started["firstPage"]["html"],
              app.bridge().call(
                  "render", Json{{"fragment", "#/settings"}, {"sequence", 1}, {"firstRows", 30}})["html"]);

    // A reloaded page starts its drawings again from 1: its first page is not taken for an old one.
    app.bridge().call("render", Json{{"fragment", "#/"}, {"sequence", 7}, {"firstRows", 30}});
    // Zero first rows is accepted here, which makes -1 in the table below the nearest refused
    // value.
    started = app.bridge().call("start", Json{{"fragment", "#/"}, {"firstRows", 0}});
    EXPECT_EQ(started["firstPage"]["page"], "day");
    EXPECT_EQ(started["firstPage"]["stale"], false);
    // Without the two arguments, start draws nothing and its answer has no firstPage. Calling it
    // again on a started program is allowed.
    EXPECT_EQ(app.bridge().call("start", Json::object()), Json::object());

    const struct Case {
        Json args;
        std::string refusal;
    } cases[] = {
        {Json{{"fragment", "#/"}}, "The arguments \"fragment\" and \"firstRows\" of start go together."},
        {Json{{"firstRows", 30}}, "The arguments \"fragment\" and \"firstRows\" of start go together."},
        {Json{{"fragment", "#/"}, {"firstRows", -1}},
         "The argument \"firstRows\" of start must be a whole number."},
        {Json{{"fragment", 3}, {"firstRows", 30}}, "The argument \"fragment\" of start must be a text."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureOf(app, "start", c.args), c.refusal) << c.args.dump();
    }
}

// The window draws the days its links lead to ahead, and shows one with a render that names it.
TEST(Startup, ShowsADayDrawnAheadWithoutSendingItAgain) {
    testing::TempConfigDir config;
    FakeHostRecord record;
    Application app(recordingHost(record), {});
    app.bridge().call("start", Json::object());
    const Json day{{"fragment", "#/?date=2025-03-07"}, {"firstRows", 30}};
    // The answer carries the drawing and a token. The page keeps both and later hands back just
    // the token to have this drawing shown.
    Json ahead = app.bridge().call("drawAhead", day);
    ASSERT_TRUE(ahead["token"].is_number_unsigned());
    EXPECT_NE(ahead["html"].get<std::string>().find("id=\"day-picker\""), std::string::npos);
    EXPECT_EQ(ahead["laterRows"], false);
    Json shown = app.bridge().call("render", Json{{"fragment", "#/?date=2025-03-07"},
                                                  {"sequence", 1},
                                                  {"firstRows", 30},
                                                  {"drawnAhead", ahead["token"]}});
    EXPECT_EQ(shown["drawnAhead"], true);
    // The html is empty because the page already holds it; drawnAhead tells the page to use its
    // own copy.
    EXPECT_EQ(shown["html"], "");
    EXPECT_EQ(shown["page"], "day");
    // The settings page is not drawn ahead: the answer is null, not an error, so the window can
    // ask without checking the link first.
    EXPECT_EQ(app.bridge().call("drawAhead", Json{{"fragment", "#/settings"}, {"firstRows", 30}}),
              Json(nullptr));

    // A missing firstRows gets the same message as a negative one. The token is checked in the
    // same way, so -3 is refused before any drawing is looked up.
    const struct Case {
        std::string operation;
        Json args;
        std::string refusal;
    } cases[] = {
        {"drawAhead", Json{{"fragment", "#/"}, {"firstRows", -1}},
         "The argument \"firstRows\" of drawAhead must be a whole number."},
        {"drawAhead", Json{{"fragment", "#/"}},
         "The argument \"firstRows\" of drawAhead must be a whole number."},
        {"render", Json{{"fragment", "#/"}, {"sequence", 2}, {"firstRows", 30}, {"drawnAhead", -3}},
         "The argument \"drawnAhead\" of render must be a whole number."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureOf(app, c.operation, c.args), c.refusal) << c.args.dump();
    }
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
    EXPECT_EQ(failureOf(app, "start"),
              "Cannot open " + (config.path() / "mirelda.db").string() + ": file is not a database");
    // Asking for the first page along with the start must not hide or change the database error.
    EXPECT_EQ(failureOf(app, "start", Json{{"fragment", "#/"}, {"firstRows", 30}}),
              "Cannot open " + (config.path() / "mirelda.db").string() + ": file is not a database");
    // A failed start leaves the program not started, so drawing is refused just as it is before
    // any start.
    EXPECT_EQ(failureOf(app, "render", Json{{"fragment", "#/"}, {"sequence", 1}, {"firstRows", 30}}),
              "Mirelda has not started.");
}

// The window starts the program while it opens; the page's own calls then find it started, or
// are told what failed, as without it.
TEST(Startup, PreparedWhileTheWindowOpensTheProgramAnswersThePageAsBefore) {
    {
        testing::TempConfigDir config;
        FakeHostRecord record;
        Application app(recordingHost(record), {});
        // The start that follows must be answered normally, although the work may already have
        // been done or begun by prepare.
        app.prepare();
        app.bridge().call("start", Json::object());
        Json page = app.bridge().call("render", Json{{"fragment", "#/"}, {"sequence", 1}, {"firstRows", 30}});
        EXPECT_EQ(page["page"], "day");
    }
    {
        testing::TempConfigDir config;
        // The temporary stream is closed at the end of this statement, so prepare finds the
        // complete file.
        std::ofstream(config.path() / "mirelda.db") << std::string(4096, 'x');
        FakeHostRecord record;
        Application app(recordingHost(record), {});
        app.prepare();
        // The failure does not come out of prepare, where no page could show it; the page gets it
        // from its own call to start, with the usual message.
        EXPECT_EQ(failureOf(app, "start"),
                  "Cannot open " + (config.path() / "mirelda.db").string() + ": file is not a database");
    }
    {
        // Nothing is asserted here: the case passes when the application can be destroyed after
        // prepare without having been started by the page.
        testing::TempConfigDir config;
        FakeHostRecord record;
        Application app(recordingHost(record), {});
        app.prepare();  // and the window closes before the page asked anything
    }
}

TEST(Startup, OpensOnlyWebMailAndPhoneAddresses) {
    testing::TempConfigDir config;
    FakeHostRecord record;
    Application app(recordingHost(record), {});
    const std::string notWeb = "Only web, mail and phone addresses can be opened.";
    const std::string withQuery = "Mail and phone links can be opened only without ?-fields.";
    const std::string opened = "(accepted)";
    const struct Case {
        const char* url;
        // Refers to one of the three strings above, which have to stay alive while the table is in
        // use.
        const std::string& outcome;
    } cases[] = {
        {"https://example.com/", opened},
        {"HTTP://example.com/", opened},
        {"https://example.com/search?q=mail", opened},
        {"mailto:me@example.com", opened},
        {"MAILTO:me@example.com", opened},
        {"tel:+33123456789", opened},
        {"javascript:alert(1)", notWeb},
        {"file:///etc/passwd", notWeb},
        {"mirelda://app/", notWeb},
        {"httpx://example.com/", notWeb},
        {"", notWeb},
        {"mailto:me@example.com?attach=/home/me/.ssh/id_ed25519", withQuery},
        {"mailto:me@example.com?subject=hi&body=text", withQuery},
        {"mailto:?to=me@example.com", withQuery},
        {"Mailto:me@example.com?Attach=~/.config", withQuery},
        {"tel:+33123456789?call=1", withQuery},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(failureOf(app, "openUrl", Json{{"url", c.url}}), c.outcome);
    }
    // Accepted addresses reach the host unchanged, with their capitals, and no refused one appears
    // among them.
    EXPECT_EQ(record.opened,
              (std::vector<std::string>{"https://example.com/", "HTTP://example.com/",
                                        "https://example.com/search?q=mail", "mailto:me@example.com",
                                        "MAILTO:me@example.com", "tel:+33123456789"}));
}

TEST(Startup, RevealsOnlyTheDatabaseFile) {
    testing::TempConfigDir config;
    FakeHostRecord record;
    Application app(recordingHost(record), {});
    const std::string database = (config.path() / "mirelda.db").string();
    const std::string refused = "Only the database file mirelda.db can be shown in the file manager.";
    const struct Case {
        const char* name;
        std::vector<std::string> paths;
        bool revealed;
    } cases[] = {
        {"the database file", {database}, true},
        {"another file", {"/etc/passwd"}, false},
        {"the configuration folder", {config.path().string()}, false},
        {"a file beside the database", {(config.path() / "secret.key").string()}, false},
        {"the database by a detour",
         {(config.path() / ".." / config.path().filename() / "mirelda.db").string()},
         false},
        {"the database by its bare name", {"mirelda.db"}, false},
        {"the database and another file", {database, "/etc/passwd"}, false},
        {"nothing", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf(app, "revealItem", Json{{"paths", c.paths}}),
                  c.revealed ? "(accepted)" : refused);
    }
    // A single entry for the whole table shows that the refused lists, even the one that includes
    // the database, revealed nothing.
    EXPECT_EQ(record.revealed, std::vector<std::string>{database});
}

TEST(Startup, PushesTheJobStatusToThePageAtEveryChange) {
    testing::TempConfigDir config;
    FakeHostRecord record;
    Application app(recordingHost(record), {});
    app.bridge().call("start", Json::object());
    // Even an empty job changes the status twice, once when it begins and once when it ends. The
    // exact count also shows that start itself pushes nothing.
    app.context().jobs.run("backfill", [] {});
    std::lock_guard lock(record.mutex);
    ASSERT_EQ(record.pushes.size(), 2u);
    EXPECT_EQ(record.pushes[0],
              (std::pair<std::string, Json>{"jobStatus", Json{{"text", "Backfill running\u2026"}}}));
    // Once the job ends, the line tells the automatic collection's status (the default interval).
    EXPECT_EQ(record.pushes[1], (std::pair<std::string, Json>{
                                    "jobStatus", Json{{"text", "Automatic collection every 60 min."}}}));
}

TEST(Startup, AsksBeforeClosingOnlyWhileAJobOfItsOwnRuns) {
    testing::TempConfigDir config;
    FakeHostRecord record;
    Application app(recordingHost(record), {});
    EXPECT_EQ(app.closeQuestion(), std::nullopt);
    app.bridge().call("start", Json::object());
    EXPECT_EQ(app.closeQuestion(), std::nullopt);
    // The question is asked from inside the job, the one moment when the application is certain to
    // have a job of its own running.
    app.context().jobs.run("backfill", [&] { EXPECT_EQ(app.closeQuestion(), jobCloseQuestion("backfill")); });

    // A command line collecting the same database: the window shows it and refuses its own job, but
    // closing it stops nothing.
    JobLock commandLine(jobLockBeside(config.path() / "mirelda.db"));
    commandLine.run("collection", [&] {
        // The three checks separate what is running from who runs it: the status shows the other
        // collection and a new job is refused with JobBusy, yet closing needs no question.
        EXPECT_EQ(app.closeQuestion(), std::nullopt);
        EXPECT_EQ(jobStatusText(app.context()), "Collection running\u2026");
        EXPECT_THROW(app.context().jobs.run("backfill", [] {}), JobBusy);
    });
}

TEST(Startup, SendsNoticesToThePage) {
    testing::TempConfigDir config;
    FakeHostRecord record;
    Application app(recordingHost(record), {});
    app.bridge().call("start", Json::object());
    showNotice(app.context(), "Could not save the highlight, please retry.");
    // The third argument marks a notice as information; left out, as above, it is false.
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
    // Both applications share one record, so an address opened by either through the host would
    // show up in it.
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
    // The address was kept by the application itself and never reached the host's openUrl.
    EXPECT_TRUE(record.opened.empty());
}

}  // namespace
}  // namespace mirelda::app
