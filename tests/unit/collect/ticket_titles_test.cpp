#include <gtest/gtest.h>

#include "base/time.h"
#include "collect/collection_run.h"
#include "collect/ticket_titles.h"
#include "store/event_store.h"
#include "store/migrations.h"
#include "store/tickets.h"
#include "support/stand_in_server.h"
#include "support/temp_dir.h"

using namespace mirelda;
namespace support = mirelda::testing;
using base::fromDbTime;
using nlohmann::json;
using support::Reply;
using support::StandInServer;

namespace {

Reply issueWithSummary(const std::string& summary) {
    return Reply::json({{"id", "1"}, {"fields", {{"summary", summary}}}});
}

// A database with events carrying refs, a tickets cache, and a stand-in Jira site.
class TicketTitlesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        runMigrations(db);
        settings = store::defaultSettings();
        settings["jira.url"] = jira.url() + "/";
        settings["jira.email"] = "ada@example.com";
        settings["jira.token"] = "jira-secret-token";
    }

    void addEventsWithRefs(const std::vector<std::optional<std::string>>& refs) {
        std::vector<store::InsertRow> rows;
        for (const auto& ref : refs) {
            store::CollectedEvent event;
            event.source = "github";
            event.externalId = "e" + std::to_string(nextEvent_++);
            event.type = "commit";
            event.occurredAt = fromDbTime("2025-03-01 10:00:00");
            event.title = "work";
            event.ref = ref;
            rows.push_back(store::toEventRow(event));
        }
        store::bulkInsert(db, "events", std::move(rows));
    }

    void cache(const std::string& key, const std::optional<std::string>& summary, base::Instant fetchedAt) {
        db.execute("INSERT INTO tickets (key, summary, fetched_at) VALUES (?, ?, ?)",
                   {key, store::textOrNull(summary), base::toDbTime(fetchedAt)});
    }

    std::map<std::string, std::pair<std::optional<std::string>, std::string>> tickets() const {
        std::map<std::string, std::pair<std::optional<std::string>, std::string>> out;
        for (const auto& row : db.select("SELECT key, summary, fetched_at FROM tickets")) {
            out[*store::textOf(row["key"])] = {store::textOf(row["summary"]),
                                               *store::textOf(row["fetched_at"])};
        }
        return out;
    }

    std::vector<std::string> askedPaths() const {
        std::vector<std::string> paths;
        for (const auto& r : jira.requests()) {
            paths.push_back(r.path);
        }
        return paths;
    }

    collect::TicketTitles titles() const {
        return collect::TicketTitles(
            {settings.at("jira.url"), settings.at("jira.email"), settings.at("jira.token")}, db);
    }

    int nextEvent_ = 0;
    support::TempConfigDir config;
    store::Database db = store::openDatabase();
    store::SettingsMap settings;
    StandInServer jira;
    base::Instant now = fromDbTime("2025-03-10 12:00:00");
    base::FixedClock clock{now};
};

}  // namespace

TEST_F(TicketTitlesTest, WithoutRefsNothingIsAsked) {
    addEventsWithRefs({std::nullopt, std::nullopt});
    EXPECT_EQ(titles().refresh(), 0u);
    EXPECT_EQ(jira.requestCount(), 0u);
}

TEST_F(TicketTitlesTest, OnlyNewAndStaleKeysAreLookedUpInKeyOrder) {
    using std::chrono::hours;
    using std::chrono::seconds;
    addEventsWithRefs({"QWTR-6", "QWTR-1", "QWTR-2", "QWTR-3", "QWTR-4", "QWTR-5", "QWTR-1", std::nullopt});
    cache("QWTR-1", "six days old", now - hours(6 * 24));
    cache("QWTR-2", "a week and a second old", now - hours(7 * 24) - seconds(1));
    cache("QWTR-3", "exactly a week old", now - hours(7 * 24));
    cache("QWTR-4", std::nullopt, now - hours(12));
    cache("QWTR-5", std::nullopt, now - hours(25));
    cache("OTHER-1", "not referenced", now - hours(30 * 24));
    jira.on("GET", "/rest/api/3/issue/QWTR-2", issueWithSummary("Renamed"));
    jira.on("GET", "/rest/api/3/issue/QWTR-5", issueWithSummary("Found at last"));
    jira.on("GET", "/rest/api/3/issue/QWTR-6", issueWithSummary("Brand new"));

    EXPECT_EQ(titles().refresh(), 3u);
    EXPECT_EQ(askedPaths(), (std::vector<std::string>{"/rest/api/3/issue/QWTR-2", "/rest/api/3/issue/QWTR-5",
                                                      "/rest/api/3/issue/QWTR-6"}));
    for (const auto& r : jira.requests()) {
        EXPECT_EQ(r.param("fields"), "summary");
        EXPECT_EQ(r.header("Authorization"), "Basic YWRhQGV4YW1wbGUuY29tOmppcmEtc2VjcmV0LXRva2Vu");
        EXPECT_EQ(r.header("X-Atlassian-Token"), "no-check");
    }
    auto rows = tickets();
    EXPECT_EQ(rows["QWTR-1"],
              std::make_pair(std::optional<std::string>("six days old"), std::string("2025-03-04 12:00:00")));
    EXPECT_EQ(rows["QWTR-2"],
              std::make_pair(std::optional<std::string>("Renamed"), std::string("2025-03-10 12:00:00")));
    EXPECT_EQ(rows["QWTR-3"].second, "2025-03-03 12:00:00");
    EXPECT_EQ(rows["QWTR-4"],
              std::make_pair(std::optional<std::string>(), std::string("2025-03-10 00:00:00")));
    EXPECT_EQ(rows["QWTR-5"], std::make_pair(std::optional<std::string>("Found at last"),
                                             std::string("2025-03-10 12:00:00")));
    EXPECT_EQ(rows["QWTR-6"].first, "Brand new");
}

TEST_F(TicketTitlesTest, RefusedOrUnknownIssuesGetANullSummaryAndTheRefreshGoesOn) {
    addEventsWithRefs({"QWTR-1", "QWTR-2", "QWTR-3", "QWTR-4", "QWTR-5"});
    jira.on("GET", "/rest/api/3/issue/QWTR-1", Reply::text("{\"errorMessages\":[\"bad\"]}", 400));
    jira.on("GET", "/rest/api/3/issue/QWTR-2", Reply::text("{}", 403));
    jira.on("GET", "/rest/api/3/issue/QWTR-3",
            Reply::text("{\"errorMessages\":[\"Issue does not exist\"]}", 404));
    jira.on("GET", "/rest/api/3/issue/QWTR-4", Reply::json({{"fields", {{"status", "x"}}}}));
    jira.on("GET", "/rest/api/3/issue/QWTR-5", Reply::text("not json"));

    EXPECT_EQ(titles().refresh(), 5u);
    EXPECT_EQ(jira.requestCount(), 5u);
    auto rows = tickets();
    ASSERT_EQ(rows.size(), 5u);
    for (const auto& [key, row] : rows) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(row.first);
        EXPECT_EQ(row.second, "2025-03-10 12:00:00");
    }
}

TEST_F(TicketTitlesTest, AnErrorPageEchoingTheCredentialsKeepsThemOutOfTheMessage) {
    addEventsWithRefs({"QWTR-1"});
    jira.on("GET", "/rest/api/3/issue/QWTR-1", [](const support::RecordedRequest& r) {
        return Reply::text("Proxy refused " + r.header("Authorization").value_or("") +
                               " (ada@example.com:" + "jira-secret-token)",
                           502);
    });
    try {
        titles().refresh();
        FAIL() << "no failure";
    } catch (const net::HttpError& e) {
        std::string message = e.what();
        EXPECT_EQ(message.find("YWRhQGV4YW1wbGUuY29tOmppcmEtc2VjcmV0LXRva2Vu"), std::string::npos) << message;
        EXPECT_EQ(message.find("jira-secret-token"), std::string::npos) << message;
        EXPECT_NE(message.find("Proxy refused [hidden]"), std::string::npos) << message;
    }
}

TEST_F(TicketTitlesTest, AServerErrorIsNotRetriedAndEndsTheRefreshAtThatKey) {
    addEventsWithRefs({"QWTR-1", "QWTR-2", "QWTR-3"});
    jira.on("GET", "/rest/api/3/issue/QWTR-1", issueWithSummary("First"));
    jira.on("GET", "/rest/api/3/issue/QWTR-2", Reply::text("maintenance", 503));
    jira.on("GET", "/rest/api/3/issue/QWTR-3", issueWithSummary("Third"));

    EXPECT_THROW(titles().refresh(), net::HttpError);
    EXPECT_EQ(askedPaths(),
              (std::vector<std::string>{"/rest/api/3/issue/QWTR-1", "/rest/api/3/issue/QWTR-2"}));
    auto rows = tickets();
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows["QWTR-1"].first, "First");
}

TEST_F(TicketTitlesTest, ADroppedConnectionIsTriedASecondTime) {
    addEventsWithRefs({"QWTR-1"});
    jira.on("GET", "/rest/api/3/issue/QWTR-1", Reply::hangUp());
    EXPECT_ANY_THROW(titles().refresh());
    EXPECT_EQ(jira.requestCount(), 2u);
    EXPECT_TRUE(tickets().empty());

    jira.clearRequests();
    jira.on("GET", "/rest/api/3/issue/QWTR-1", {Reply::hangUp(), issueWithSummary("After a retry")});
    EXPECT_EQ(titles().refresh(), 1u);
    EXPECT_EQ(jira.requestCount(), 2u);
    EXPECT_EQ(tickets()["QWTR-1"].first, "After a retry");
}

TEST_F(TicketTitlesTest, TheRunStepLogsTheCountOrTheFailureAtTheGivenLevel) {
    addEventsWithRefs({"QWTR-1", "QWTR-2"});
    jira.on("GET", "/rest/api/3/issue/QWTR-1", issueWithSummary("First"));
    jira.on("GET", "/rest/api/3/issue/QWTR-2", issueWithSummary("Second"));
    {
        collect::RunLog log;
        EXPECT_EQ(collect::refreshTicketTitles(db, mirelda::store::parseSettings(settings), log,
                                               collect::LogLevel::error),
                  collect::StepOutcome::succeeded);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].level, collect::LogLevel::info);
        EXPECT_EQ(log.lines()[0].text, "[tickets] 2 title(s) looked up");
    }
    {
        collect::RunLog log;
        EXPECT_EQ(collect::refreshTicketTitles(db, mirelda::store::parseSettings(settings), log,
                                               collect::LogLevel::error),
                  collect::StepOutcome::succeeded);
        EXPECT_EQ(log.text(), "[tickets] 0 title(s) looked up");
    }
    addEventsWithRefs({"QWTR-3"});
    jira.on("GET", "/rest/api/3/issue/QWTR-3", Reply::text("Unauthorized", 401));
    {
        collect::RunLog log;
        EXPECT_EQ(collect::refreshTicketTitles(db, mirelda::store::parseSettings(settings), log,
                                               collect::LogLevel::warn),
                  collect::StepOutcome::failed);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].level, collect::LogLevel::warn);
        EXPECT_EQ(log.lines()[0].text.rfind("[tickets] Jira refused the email address and API token", 0), 0u)
            << log.text();
        EXPECT_NE(log.lines()[0].text.find("Service's answer: HTTP 401 from 127.0.0.1:"), std::string::npos)
            << log.text();
    }
    settings["jira.token"] = "  ";
    jira.clearRequests();
    {
        collect::RunLog log;
        EXPECT_EQ(collect::refreshTicketTitles(db, mirelda::store::parseSettings(settings), log,
                                               collect::LogLevel::error),
                  collect::StepOutcome::succeeded);
        EXPECT_TRUE(log.lines().empty());
        EXPECT_EQ(jira.requestCount(), 0u);
    }
}

TEST_F(TicketTitlesTest, TheTitleMapHoldsOnlyKnownSummaries) {
    cache("QWTR-1", "First", now);
    cache("QWTR-2", std::nullopt, now);
    cache("QWTR-3", "Third", now);
    EXPECT_EQ(store::ticketTitleMap(db), (store::TicketTitleMap{{"QWTR-1", "First"}, {"QWTR-3", "Third"}}));
    EXPECT_EQ(store::ticketTitleMap(db, std::vector<std::string>{"QWTR-2", "QWTR-3", "QWTR-9"}),
              (store::TicketTitleMap{{"QWTR-3", "Third"}}));
    EXPECT_TRUE(store::ticketTitleMap(db, std::vector<std::string>{}).empty());
}
