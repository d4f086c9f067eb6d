#include <gtest/gtest.h>

#include <regex>

#include <string>
#include <vector>

#include "base/time.h"
#include "net/http_client.h"
#include "net/http_service.h"
#include "net/http_transport.h"
#include "sources/gitlab_source.h"
#include "support/stand_in_server.h"

using namespace mirelda::sources;
using mirelda::base::fromDbTime;
using mirelda::base::Instant;
using mirelda::store::CollectedEvent;
using mirelda::testing::RecordedRequest;
using mirelda::testing::Reply;
using mirelda::testing::StandInServer;
using nlohmann::json;
using Params = std::vector<std::pair<std::string, std::string>>;

namespace {

// Has a recognisable form so that the failure tests can search error messages for it.
constexpr const char* token = "glpat-s3cret-Token";
// Database times are UTC; the window covers one day from midnight to midnight at UTC+1. The start
// belongs to it and the end does not.
const Instant windowStart = fromDbTime("2025-03-03 23:00:00");
const Instant windowEnd = fromDbTime("2025-03-04 23:00:00");
// The record every lookup of project 42 gets: web_url is the base of the links and
// path_with_namespace becomes the event's project.
const json project = {
    {"id", 42}, {"web_url", "https://gitlab.example/team/app"}, {"path_with_namespace", "team/app"}};
const std::string web = "https://gitlab.example/team/app";

// One item of GET /events as GitLab lists it: by user 7 in project 42 unless the fields say otherwise.
json gitlabEventJson(int id, const char* createdAt, json fields) {
    json event = {{"id", id},
                  {"project_id", 42},
                  {"author_id", 7},
                  {"created_at", createdAt},
                  {"author", {{"id", 7}, {"username", "ada"}}}};
    // update replaces whole top-level members and does not merge nested ones. A field passed as
    // null stays in the event as null, which the tests with odd input use to blank out an id or a
    // project.
    event.update(fields);
    return event;
}

// Such an event names the merge request but not the note of the approval. It yields no event of
// its own and only leads the source to that merge request's notes.
json approval(int id, const char* createdAt, int iid, const char* title = "QWTR-5 Export") {
    return gitlabEventJson(id, createdAt,
                           {{"action_name", "approved"},
                            {"target_type", "MergeRequest"},
                            {"target_iid", iid},
                            {"target_title", title}});
}

// target_iid holds the note's id here, and the merge request number is found in noteable_iid.
// Mixing them up would give links and note requests for a merge request numbered like the note.
json mergeRequestComment(int id, const char* createdAt, int iid, int noteId) {
    return gitlabEventJson(id, createdAt,
                           {{"action_name", "commented on"},
                            {"target_type", "DiffNote"},
                            {"target_iid", noteId},
                            {"target_title", "QWTR-5 Export"},
                            {"note",
                             {{"id", noteId},
                              {"body", "Why not a map?"},
                              {"noteable_type", "MergeRequest"},
                              {"noteable_iid", iid},
                              {"system", false}}}});
}

// One note of GET /projects/{id}/merge_requests/{iid}/notes.
json noteJson(int id, const char* createdAt, int authorId, const char* body, bool system = true) {
    // User 7 is the one whose events are collected, so any other author id plays a colleague.
    // Notes are system notes by default, because reviews are recognised among those.
    return {{"id", id},
            {"body", body},
            {"created_at", createdAt},
            {"system", system},
            {"author", {{"id", authorId}, {"username", authorId == 7 ? "ada" : "bob"}}},
            {"noteable_type", "MergeRequest"}};
}

// Keeps the order of delivery, so comparisons with it check the sequence as well as the ids.
std::vector<std::string> externalIds(const std::vector<CollectedEvent>& events) {
    std::vector<std::string> ids;
    for (const auto& e : events) {
        ids.push_back(e.externalId);
    }
    return ids;
}

class GitLabSourceTest : public ::testing::Test {
  protected:
    // Runs after the members are initialised, so the server exists by now. Project 42 is served to
    // every test unless the test replaces the route.
    GitLabSourceTest() { server.on("GET", "/api/v4/projects/42", Reply::json(project)); }

    GitLabSource makeSource(std::string url) {
        return GitLabSource({.url = std::move(url), .token = token}, refs);
    }

    // The same answer is given whatever page is asked. With fewer than 100 items the source stops
    // after the first page; a full list would be read again and again up to the page limit.
    void serveEvents(const json& events) { server.on("GET", "/api/v4/events", Reply::json(events)); }

    // The same holds for notes: keep the list below 100 items, and newest first, as the source
    // asks for them in that order.
    void serveNotes(int iid, const json& notes) {
        server.on("GET", "/api/v4/projects/42/merge_requests/" + std::to_string(iid) + "/notes",
                  Reply::json(notes));
    }

    std::vector<CollectedEvent> collect(Instant start = windowStart, Instant end = windowEnd) {
        return collectWith(source, start, end);
    }

    // Takes the source by reference because it remembers projects between collections, which
    // several tests check. The empty stop token can never ask for a stop.
    static std::vector<CollectedEvent> collectWith(GitLabSource& from, Instant start, Instant end) {
        std::vector<CollectedEvent> events;
        from.collect(start, end, [&](CollectedEvent e) { events.push_back(std::move(e)); }, {});
        return events;
    }

    std::size_t count(const std::string& path) const { return server.requests("GET", path).size(); }

    StandInServer server;
    std::shared_ptr<const TicketRefs> refs = std::make_shared<const TicketRefs>("QWTR");
    // Must stay the last member: its initialiser calls makeSource, which needs the server's
    // address and refs, and members are initialised in the order they are declared.
    GitLabSource source = makeSource(server.url());
};

}  // namespace

TEST_F(GitLabSourceTest, WindowAsksForOneDayAroundItAndKeepsOnlyItsEvents) {
    auto issue = [](int id, const char* createdAt, int projectId = 42) {
        return gitlabEventJson(id, createdAt,
                               {{"project_id", projectId},
                                {"action_name", "opened"},
                                {"target_type", "Issue"},
                                {"target_iid", id},
                                {"target_title", "Crash"}});
    };
    // Event 1 is one millisecond early and event 2 exactly at the start, so 2 is kept. Event 4 at
    // 23:59:59+01:00 is 22:59:59Z and kept. Event 5 is exactly at the end and event 6 at
    // 00:30+01:00 is 23:30Z, so both are dropped. The dropped ones belong to project 44 to show
    // whether it is looked up.
    serveEvents(json::array({
        issue(1, "2025-03-03T22:59:59.999Z", 44),
        issue(2, "2025-03-03T23:00:00.000Z"),
        gitlabEventJson(3, "2025-03-04T08:00:00Z", {{"project_id", 43}, {"action_name", "joined"}}),
        issue(4, "2025-03-04T23:59:59+01:00"),
        issue(5, "2025-03-04T23:00:00Z", 44),
        issue(6, "2025-03-05T00:30:00+01:00", 44),
    }));
    // A record without address or path is enough here, as the joined event it belongs to is not
    // shown.
    server.on("GET", "/api/v4/projects/43", Reply::json({{"id", 43}}));

    auto events = collect();

    EXPECT_EQ(externalIds(events), (std::vector<std::string>{"2", "4"}));
    auto sent = server.requests("GET", "/api/v4/events");
    ASSERT_EQ(sent.size(), 1u);
    // The query takes whole dates: the day before the start's date, 3 to 2 March, and the day
    // after the end's date, 4 to 5 March. The surplus this brings in is filtered by exact time
    // afterwards.
    EXPECT_EQ(sent[0].query, (Params{{"after", "2025-03-02"},
                                     {"before", "2025-03-05"},
                                     {"per_page", "100"},
                                     {"page", "1"},
                                     {"sort", "asc"}}));
    EXPECT_EQ(sent[0].header("PRIVATE-TOKEN"), token);
    EXPECT_EQ(sent[0].header("Accept"), "application/json");
    // Every event of the window is looked up, even one that shows nothing; each project once.
    EXPECT_EQ(count("/api/v4/projects/42"), 1u);
    EXPECT_EQ(count("/api/v4/projects/43"), 1u);
    // Filtering by time comes before the lookup, so events outside the window cost no request.
    EXPECT_EQ(count("/api/v4/projects/44"), 0u);
    // One page of events and two projects.
    EXPECT_EQ(server.requestCount(), 3u);

    EXPECT_EQ(events[0].type, "issue_opened");
    EXPECT_EQ(events[0].occurredAt, windowStart);
    EXPECT_EQ(events[0].project, "team/app");
    EXPECT_EQ(events[0].url, web + "/-/issues/2");
    // The offset is converted, so 23:59:59+01:00 is stored as 22:59:59 UTC.
    EXPECT_EQ(events[1].occurredAt, fromDbTime("2025-03-04 22:59:59"));
}

TEST_F(GitLabSourceTest, EventsAreReadInPagesOfAHundredUpToFifty) {
    // Joined events are not shown, so the pages can be of any size without producing events; what
    // counts here is how many pages are asked for.
    auto pageOf = [](std::size_t size) {
        json page = json::array();
        for (std::size_t i = 0; i < size; ++i) {
            page.push_back(
                gitlabEventJson(static_cast<int>(i), "2025-03-04T10:00:00Z", {{"action_name", "joined"}}));
        }
        return page;
    };
    struct Case {
        const char* name;
        std::vector<Reply> pages;
        std::vector<std::string> pagesAsked;
    };
    std::vector<Reply> endless = {Reply::json(pageOf(100))};
    std::vector<std::string> fifty;
    for (int page = 1; page <= 50; ++page) {
        fifty.push_back(std::to_string(page));
    }
    // A page of fewer than 100 items ends the reading. After a full one the source cannot know
    // whether more follows, hence the second request that brings back nothing. An empty body or an
    // object instead of a list counts as a short page and not as an error.
    const std::vector<Case> cases = {
        {"a short page ends the list", {Reply::json(pageOf(100)), Reply::json(pageOf(3))}, {"1", "2"}},
        {"a full last page costs one more request",
         {Reply::json(pageOf(100)), Reply::json(json::array())},
         {"1", "2"}},
        {"an empty answer is an empty page", {Reply::empty(200)}, {"1"}},
        {"an object is an empty page", {Reply::json({{"message", "odd"}})}, {"1"}},
        {"at most fifty pages are read", endless, fifty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        server.on("GET", "/api/v4/events", c.pages);
        collect();
        std::vector<std::string> asked;
        for (const auto& request : server.requests("GET", "/api/v4/events")) {
            asked.push_back(request.param("page").value_or(""));
        }
        EXPECT_EQ(asked, c.pagesAsked);
    }
}

TEST_F(GitLabSourceTest, AnAnswerThatIsNotJsonFailsTheWindowInsteadOfReadingAsNoEvents) {
    server.on("GET", "/api/v4/events", Reply::text("<html>maintenance</html>"));
    EXPECT_THROW(collect(), mirelda::net::NetworkError);
    // Cut off in the middle of a string but labelled as JSON, so the body itself has to be parsed
    // to notice the fault; the content type does not give it away.
    server.on("GET", "/api/v4/events",
              Reply::text("[{\"id\": 1, \"action_name\": \"pus", 200, "application/json"));
    EXPECT_THROW(collect(), mirelda::net::NetworkError);
}

TEST_F(GitLabSourceTest, ApprovalYieldsOneReviewAndNoMergeRequestEvent) {
    serveEvents(json::array({approval(10, "2025-03-04T10:00:00Z", 12)}));
    // Dated one second after the event, so the time checked below shows that the review takes its
    // time from the note.
    json approvedNote = noteJson(9001, "2025-03-04T10:00:01Z", 7, "approved this merge request");
    // The second note is older than the window, which ends the reading because the list is newest
    // first. The third would count by its date and text, so the single review expected below
    // proves that nothing behind an older note is looked at.
    serveNotes(12, json::array({
                       approvedNote,
                       noteJson(8999, "2025-03-03T22:00:00Z", 7, "requested changes"),
                       noteJson(8998, "2025-03-04T09:00:00Z", 7, "requested changes"),
                   }));

    auto events = collect();

    ASSERT_EQ(events.size(), 1u);
    const auto& review = events[0];
    EXPECT_EQ(review.source, "gitlab");
    EXPECT_EQ(review.type, "review");
    // The prefix keeps note ids apart from event ids, which are numbers from a different sequence
    // and could coincide.
    EXPECT_EQ(review.externalId, "note-9001");
    EXPECT_EQ(review.detail, "approved");
    // Number and title come from the approval event, as the note carries neither.
    EXPECT_EQ(review.title, "!12 QWTR-5 Export");
    EXPECT_EQ(review.url, web + "/-/merge_requests/12#note_9001");
    EXPECT_EQ(review.ref, "QWTR-5");
    EXPECT_EQ(review.project, "team/app");
    EXPECT_EQ(review.occurredAt, fromDbTime("2025-03-04 10:00:01"));
    // The stored record is the note itself, not the event that led to it.
    EXPECT_EQ(review.raw, approvedNote);
    auto notes = server.requests("GET", "/api/v4/projects/42/merge_requests/12/notes");
    ASSERT_EQ(notes.size(), 1u);
    // Newest first is what allows the reading to stop at the first note older than the window.
    EXPECT_EQ(notes[0].query,
              (Params{{"sort", "desc"}, {"order_by", "created_at"}, {"per_page", "100"}, {"page", "1"}}));
    EXPECT_EQ(notes[0].header("PRIVATE-TOKEN"), token);
}

TEST_F(GitLabSourceTest, TwoCommentsOnOneMergeRequestGiveTwoCommentsAndOneReviewPass) {
    serveEvents(json::array({
        mergeRequestComment(20, "2025-03-04T09:00:00Z", 12, 501),
        approval(21, "2025-03-04T09:30:00Z", 13, "Second"),
        mergeRequestComment(22, "2025-03-04T10:00:00Z", 12, 502),
    }));
    // Note 9010 lies exactly at the end of the window and is passed over without ending the
    // reading, so 9009 behind it is still found. Its capital letter shows that the text is matched
    // without regard to case.
    serveNotes(12, json::array({
                       noteJson(9010, "2025-03-04T23:00:00Z", 7, "approved this merge request"),
                       noteJson(9009, "2025-03-04T11:00:00Z", 7, "Requested changes"),
                   }));
    serveNotes(13, json::array({noteJson(9011, "2025-03-04T09:30:00Z", 7, "approved this merge request")}));

    auto events = collect();

    // The comments come first, in the order of the events, then the reviews by merge request in
    // the order these were first named, 12 before 13. The approval event 21 does not appear
    // itself.
    EXPECT_EQ(externalIds(events), (std::vector<std::string>{"20", "22", "note-9009", "note-9011"}));
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].type, "comment");
    EXPECT_EQ(events[1].type, "comment");
    EXPECT_EQ(events[2].detail, "changes_requested");
    EXPECT_EQ(events[2].title, "!12 QWTR-5 Export");
    EXPECT_EQ(events[3].title, "!13 Second");
    // Two comments name merge request 12, yet its notes are read once; a second pass would deliver
    // the same review twice.
    EXPECT_EQ(count("/api/v4/projects/42/merge_requests/12/notes"), 1u);
    EXPECT_EQ(count("/api/v4/projects/42/merge_requests/13/notes"), 1u);
    EXPECT_EQ(count("/api/v4/projects/42"), 1u);
}

TEST_F(GitLabSourceTest, OnlyTheUsersOwnReviewSystemNotesCount) {
    serveEvents(json::array({approval(10, "2025-03-04T10:00:00Z", 12)}));
    // Each note breaks a different condition: another author, no system note, text that is no
    // review, a withdrawn approval, no text, and a system flag that is a string instead of a
    // boolean. The fourth contains the words of an approval inside "unapproved", so searching the
    // text for them would not do.
    serveNotes(
        12, json::array({
                noteJson(1, "2025-03-04T12:00:00Z", 8, "approved this merge request"),
                noteJson(2, "2025-03-04T11:00:00Z", 7, "approved this merge request", false),
                noteJson(3, "2025-03-04T10:30:00Z", 7, "added 1 commit"),
                noteJson(4, "2025-03-04T10:20:00Z", 7, "unapproved this merge request"),
                json{{"id", 5}, {"created_at", "2025-03-04T10:10:00Z"}, {"system", true}, {"body", nullptr}},
                json{{"id", 6},
                     {"created_at", "2025-03-04T10:05:00Z"},
                     {"system", "true"},
                     {"author", {{"id", 7}}},
                     {"body", "approved this merge request"}},
            }));

    // Without a matching note even the approval event leaves no trace in the result.
    EXPECT_TRUE(collect().empty());
}

TEST_F(GitLabSourceTest, ReviewPassReadsNotePagesUntilOneOlderThanTheWindow) {
    serveEvents(json::array({approval(10, "2025-03-04T10:00:00Z", 12)}));
    // A full page of 100 notes in the window that are no reviews, so neither the page size nor a
    // date gives a reason to stop.
    auto notesPage = [](int first, const char* createdAt) {
        json page = json::array();
        for (int i = 0; i < 100; ++i) {
            page.push_back(noteJson(first + i, createdAt, 7, "added 1 commit"));
        }
        return page;
    };
    json third = notesPage(300, "2025-03-04T06:00:00Z");
    // The approval at position 50 is still in the window and the next note is from before its
    // start, so the reading must deliver the first and end at the second, although the page goes
    // on.
    third[50] = noteJson(350, "2025-03-04T06:00:00Z", 7, "approved this merge request");
    third[51] = noteJson(351, "2025-03-03T06:00:00Z", 7, "requested changes");
    // Pages after the second all get the third page again. Exactly three requests therefore show
    // that the older note ended the reading, not the end of the list.
    server.on("GET", "/api/v4/projects/42/merge_requests/12/notes", [&](const RecordedRequest& r) {
        auto page = r.param("page").value_or("");
        if (page == "1") {
            return Reply::json(notesPage(100, "2025-03-04T20:00:00Z"));
        }
        if (page == "2") {
            return Reply::json(notesPage(200, "2025-03-04T08:00:00Z"));
        }
        return Reply::json(third);
    });

    auto events = collect();

    EXPECT_EQ(externalIds(events), (std::vector<std::string>{"note-350"}));
    EXPECT_EQ(count("/api/v4/projects/42/merge_requests/12/notes"), 3u);

    // Without an older note, at most ten pages of notes are read.
    server.clearRequests();
    server.on("GET", "/api/v4/projects/42/merge_requests/12/notes",
              Reply::json(notesPage(1, "2025-03-04T20:00:00Z")));
    collect();
    // Ten pages are a thousand notes; the limit keeps one very busy merge request from holding up
    // the window.
    EXPECT_EQ(count("/api/v4/projects/42/merge_requests/12/notes"), 10u);
}

TEST_F(GitLabSourceTest, PushTitlesAndDetails) {
    auto pushed = [](int id, const char* action, json data) {
        return gitlabEventJson(id, "2025-03-04T10:00:00Z",
                               {{"action_name", action}, {"push_data", std::move(data)}});
    };
    // All four share one timestamp, so the order expected below is simply that of the answer.
    serveEvents(json::array({
        pushed(1, "pushed to",
               {{"ref", "main"}, {"commit_count", 3}, {"commit_title", "QWTR-4 Fix the login"}}),
        pushed(2, "pushed to", {{"ref", "feature/qwtr-9"}, {"commit_count", 1}, {"commit_title", nullptr}}),
        pushed(3, "pushed new", {{"ref", "main"}, {"commit_count", 0}}),
        pushed(4, "removed", {{"ref", "old-work"}, {"commit_count", 0}, {"action", "removed"}}),
    }));
    struct Expected {
        std::string title;
        std::string detail;
        std::string url;
        std::optional<std::string> ref;
    };
    // The first push takes its title from the commit. The second has none, so the branch gives the
    // title and, in upper case, the ticket: qwtr-9 becomes QWTR-9. With a count of zero, as in the
    // last two, the detail is the branch name alone. A removed branch is worded as deleted but
    // linked in the same way.
    const Expected expected[] = {
        {"QWTR-4 Fix the login", "3 commit(s) on main", web + "/-/commits/main", "QWTR-4"},
        {"Pushed to feature/qwtr-9", "1 commit(s) on feature/qwtr-9", web + "/-/commits/feature/qwtr-9",
         "QWTR-9"},
        {"Pushed to main", "main", web + "/-/commits/main", std::nullopt},
        {"Deleted old-work", "old-work", web + "/-/commits/old-work", std::nullopt},
    };

    auto events = collect();

    // Must end the test on a mismatch, because the loop uses the same index for both lists.
    ASSERT_EQ(events.size(), std::size(expected));
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(expected[i].title);
        EXPECT_EQ(events[i].type, "push");
        EXPECT_EQ(events[i].externalId, std::to_string(i + 1));
        EXPECT_EQ(events[i].title, expected[i].title);
        EXPECT_EQ(events[i].detail, expected[i].detail);
        EXPECT_EQ(events[i].url, expected[i].url);
        EXPECT_EQ(events[i].ref, expected[i].ref);
        EXPECT_EQ(events[i].project, "team/app");
    }
}

TEST_F(GitLabSourceTest, CommentTitlesAndLinksFollowWhatWasCommented) {
    // The note id 601 and the issue number 3 differ on purpose: title and link must use 3, and 601
    // belongs only in the anchor.
    json onIssue = gitlabEventJson(
        30, "2025-03-04T10:00:00Z",
        {{"action_name", "commented on"},
         {"target_type", "Note"},
         {"target_iid", 601},
         {"target_title", "Crash on start"},
         {"note",
          {{"id", 601}, {"body", "Seen again, QWTR-77"}, {"noteable_type", "Issue"}, {"noteable_iid", 3}}}});
    serveEvents(json::array({onIssue, mergeRequestComment(31, "2025-03-04T11:00:00Z", 12, 602)}));
    // The comment on merge request 12 also starts a review pass, so its notes need an answer even
    // though this test is not about reviews.
    serveNotes(12, json::array());

    auto events = collect();

    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, "comment");
    EXPECT_EQ(events[0].title, "#3 Crash on start");
    EXPECT_EQ(events[0].url, web + "/-/issues/3#note_601");
    EXPECT_EQ(events[0].detail, "Seen again, QWTR-77");
    // The title names no ticket, so the key is found in the comment's text. For the second event
    // it is the title that has one.
    EXPECT_EQ(events[0].ref, "QWTR-77");
    EXPECT_EQ(events[1].title, "!12 QWTR-5 Export");
    EXPECT_EQ(events[1].url, web + "/-/merge_requests/12#note_602");
    EXPECT_EQ(events[1].ref, "QWTR-5");
}

TEST_F(GitLabSourceTest, ANoteFromAnOlderGitLabNamesNoOtherIssue) {
    // Before `noteable_iid`, a note event's `target_iid` is the note's own id, here 9001, and issue 9001
    // is someone else's.
    json older = gitlabEventJson(
        32, "2025-03-04T10:00:00Z",
        {{"action_name", "commented on"},
         {"target_type", "Note"},
         {"target_id", 9001},
         {"target_iid", 9001},
         {"target_title", "Crash on start"},
         {"note", {{"id", 9001}, {"body", "Seen again"}, {"noteable_type", "Issue"}, {"noteable_id", 377}}}});
    serveEvents(json::array({older}));

    auto events = collect();

    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, "comment");
    EXPECT_EQ(events[0].title, "Crash on start");
    // With no reliable issue number the title goes without its "#" part and there is no link, as a
    // link to issue 9001 would lead to the wrong page.
    EXPECT_FALSE(events[0].url);
    EXPECT_EQ(events[0].detail, "Seen again");
}

TEST_F(GitLabSourceTest, SameEventInOverlappingWindowsKeepsItsIdentity) {
    serveEvents(json::array({gitlabEventJson(4711, "2025-03-04T18:00:00Z",
                                             {{"action_name", "accepted"},
                                              {"target_type", "MergeRequest"},
                                              {"target_iid", 12},
                                              {"target_title", "Export"}})}));

    // The two windows share the twelve hours from noon to midnight on 4 March, and the event at
    // 18:00 falls into them. An unchanged external id is what lets both results be recognised as
    // the same event.
    auto first = collect(fromDbTime("2025-03-04 00:00:00"), fromDbTime("2025-03-05 00:00:00"));
    auto second = collect(fromDbTime("2025-03-04 12:00:00"), fromDbTime("2025-03-05 12:00:00"));

    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].externalId, "4711");
    EXPECT_EQ(second[0].externalId, "4711");
    EXPECT_EQ(first[0].type, "mr_merged");
    EXPECT_EQ(second[0].type, "mr_merged");
    // The project record is kept for the life of the source.
    EXPECT_EQ(count("/api/v4/projects/42"), 1u);
    auto asked = server.requests("GET", "/api/v4/events");
    ASSERT_EQ(asked.size(), 2u);
    // The margin follows the second window: 4 March less one day and 5 March plus one day.
    EXPECT_EQ(asked[1].param("after"), "2025-03-03");
    EXPECT_EQ(asked[1].param("before"), "2025-03-06");
}

TEST_F(GitLabSourceTest, UrlWithBlanksAndTrailingSlashesReachesTheSameApi) {
    serveEvents(json::array());
    auto untidy = makeSource("  " + server.url() + "//  ");
    collectWith(untidy, windowStart, windowEnd);

    EXPECT_EQ(count("/api/v4/events"), 1u);
    // With no events there is no project to look up, so a single request means the untidy address
    // caused no detour such as a redirect.
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(gitlabClient(" " + server.url() + "/ ", token).url("/events"), server.url("/api/v4/events"));
    // Two tries are what the tests of network failures and time-outs below count on.
    EXPECT_EQ(gitlabClient(server.url(), token).options().tries, 2);
}

TEST_F(GitLabSourceTest, TokenIsTrimmedBeforeItIsSent) {
    serveEvents(json::array());
    // A pasted token easily brings a line break along, and a header value cannot contain one.
    GitLabSource padded({.url = server.url(), .token = std::string(" ") + token + "\n"}, refs);
    collectWith(padded, windowStart, windowEnd);
    EXPECT_EQ(server.lastRequest().header("PRIVATE-TOKEN"), token);
}

TEST_F(GitLabSourceTest, ForbiddenNotesDropOnlyThatMergeRequestsReviews) {
    serveEvents(
        json::array({approval(10, "2025-03-04T10:00:00Z", 12), approval(11, "2025-03-04T11:00:00Z", 13)}));
    // Notes the token may not read are treated as no reviews. That differs from a project lookup
    // or the event list, where a refusal fails the window.
    server.on("GET", "/api/v4/projects/42/merge_requests/12/notes",
              Reply::json({{"message", "403 Forbidden"}}, 403));
    serveNotes(13, json::array({noteJson(9013, "2025-03-04T11:00:00Z", 7, "approved this merge request")}));

    std::vector<CollectedEvent> events;
    EXPECT_NO_THROW(events = collect());

    EXPECT_EQ(externalIds(events), (std::vector<std::string>{"note-9013"}));
    // A refusal is an answer, so it is not tried again.
    EXPECT_EQ(count("/api/v4/projects/42/merge_requests/12/notes"), 1u);
}

TEST_F(GitLabSourceTest, NetworkFailureOnTheNotesFailsTheWindowAfterOneRetry) {
    serveEvents(json::array({approval(10, "2025-03-04T10:00:00Z", 12)}));
    // Closes the connection without an answer, which the client must treat as a failure of the
    // network and not as a missing permission. Swallowing it would lose reviews without a sign.
    server.on("GET", "/api/v4/projects/42/merge_requests/12/notes", Reply::hangUp());

    try {
        collect();
        FAIL() << "expected the window to fail";
    } catch (const mirelda::net::HttpError&) {
        FAIL() << "a network failure is no HttpError";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).find(token), std::string::npos);
    }
    // Two attempts of the client; the HTTP layer itself may reconnect once over a dropped connection.
    EXPECT_GE(count("/api/v4/projects/42/merge_requests/12/notes"), 2u);
}

TEST_F(GitLabSourceTest, TimeOutOnTheNotesFailsTheWindow) {
    serveEvents(json::array({approval(10, "2025-03-04T10:00:00Z", 12)}));
    serveNotes(12, json::array());
    // A real time-out takes two attempts of 30 s; the transport reports it for the notes at once, as the
    // client's timer would, and the message says the whole wait.
    auto real = mirelda::net::defaultHttpTransport();
    mirelda::net::setHttpTransport(
        [&](const std::string& url, const mirelda::net::TransportRequest& request) {
            if (url.find("/notes") != std::string::npos) {
                throw mirelda::net::HttpTimeoutError("No answer from " + mirelda::net::hostOf(url) +
                                                     " after 30 s.");
            }
            return real(url, request);
        });
    // Restores the default transport on every way out of the test. It is declared after real, so
    // it is destroyed first, and the replacement is gone before the variable it refers to.
    struct RestoreTransport {
        ~RestoreTransport() { mirelda::net::setHttpTransport({}); }
    } restore;

    // The inner handler checks the message and throws on, so that the outer macro can check the
    // type as well.
    EXPECT_THROW(
        {
            try {
                collect();
            } catch (const std::runtime_error& e) {
                // The transport reports 30 s for a single try; the client makes two and states the
                // sum of 60 s.
                EXPECT_EQ(std::string(e.what()), "No answer from 127.0.0.1:" + std::to_string(server.port()) +
                                                     " after 60 s (2 tries of 30 s).");
                throw;
            }
        },
        mirelda::net::HttpTimeoutError);
}

TEST_F(GitLabSourceTest, FailingLookupsFailTheWindowWithTheServiceMessage) {
    struct Case {
        const char* name;
        const char* path;
        Reply reply;
        std::string message;
    };
    // The port here only fills the expected texts. Each case runs against its own server, and the
    // port is exchanged below.
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    const Case cases[] = {
        {"a wrong token", "/api/v4/events", Reply::json({{"message", "401 Unauthorized"}}, 401),
         "HTTP 401 from " + host + ": {\"message\":\"401 Unauthorized\"}"},
        {"a project the token may not read", "/api/v4/projects/42",
         Reply::json({{"message", "404 Project Not Found"}}, 404),
         "HTTP 404 from " + host + ": {\"message\":\"404 Project Not Found\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandInServer gitlab;
        gitlab.on("GET", "/api/v4/events",
                  Reply::json(json::array({approval(10, "2025-03-04T10:00:00Z", 12)})));
        gitlab.on("GET", "/api/v4/projects/42", Reply::json(project));
        // Registered last so that it replaces the good answer for this path; the other route keeps
        // working and the failure comes from the one request under test.
        gitlab.on("GET", c.path, c.reply);
        auto failing = makeSource(gitlab.url());
        std::string hostHere = "127.0.0.1:" + std::to_string(gitlab.port());
        // The messages were written with the fixture's port, so any local address with a port is
        // replaced by that of this case's server.
        std::string expected = std::regex_replace(c.message, std::regex(R"(127\.0\.0\.1:\d+)"), hostHere);
        try {
            collectWith(failing, windowStart, windowEnd);
            ADD_FAILURE() << "expected the window to fail";
        } catch (const mirelda::net::HttpError& e) {
            EXPECT_EQ(std::string(e.what()), expected);
            // An error text may end up in a log or on the screen, so it must not contain the
            // token.
            EXPECT_EQ(std::string(e.what()).find(token), std::string::npos);
        }
        EXPECT_EQ(gitlab.requests("GET", c.path).size(), 1u) << "4xx answers are not retried";
    }
}

TEST_F(GitLabSourceTest, FailedProjectLookupIsAskedAgainAndAnEmptyOneIsKept) {
    serveEvents(json::array({gitlabEventJson(
        1, "2025-03-04T10:00:00Z",
        {{"action_name", "opened"}, {"target_type", "Issue"}, {"target_iid", 3}, {"target_title", "Bug"}})}));
    // The replies are served in turn: the first collection gets the 404, the second an empty body.
    server.on("GET", "/api/v4/projects/42",
              {Reply::json({{"message", "404 Project Not Found"}}, 404), Reply::empty(200)});

    EXPECT_THROW(collect(), mirelda::net::HttpError);
    auto events = collect();
    auto again = collect();

    ASSERT_EQ(events.size(), 1u);
    // An empty project record costs the event its project and link, but the event itself is kept.
    EXPECT_FALSE(events[0].project);
    EXPECT_FALSE(events[0].url);
    EXPECT_EQ(events[0].title, "#3 Bug");
    EXPECT_EQ(again.size(), 1u);
    // Three collections make two lookups. The failure was not remembered, so the second one asked
    // again; the empty answer was, so the third did not.
    EXPECT_EQ(count("/api/v4/projects/42"), 2u);
}

TEST_F(GitLabSourceTest, ItemWithoutADateFailsTheWindowByName) {
    struct Case {
        const char* name;
        json item;
        std::string message;
    };
    // A missing date, an item that is no object and a date given as a number all read as an empty
    // text, so the message quotes nothing. Only a date that is a string appears in it. Leaving
    // such items out quietly would make the window look complete.
    const Case cases[] = {
        {"event without created_at", json{{"id", 6}, {"action_name", "joined"}}, "Unreadable date \"\"."},
        {"event that is no record", json::array({1, 2}), "Unreadable date \"\"."},
        {"event with a numeric date", json{{"id", 7}, {"created_at", 1741082400}}, "Unreadable date \"\"."},
        {"event with a date GitLab never writes", json{{"id", 8}, {"created_at", "soon"}},
         "Unreadable date \"soon\"."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serveEvents(json::array({c.item}));
        try {
            collect();
            ADD_FAILURE() << "expected the window to fail";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST_F(GitLabSourceTest, OddMembersOfDatedEventsAreToleratedOrNamed) {
    // Event 1 has no push data and is not shown. Event 2 has no usable number, title or project
    // and is shown bare. Event 3 has a note that is no object and keeps its title. Event 4 has no
    // merge request number, so no notes can be asked for. Event 5 names merge request 12 but not
    // its author.
    serveEvents(json::array({
        gitlabEventJson(1, "2025-03-04T10:00:00Z", {{"push_data", nullptr}, {"action_name", "pushed to"}}),
        gitlabEventJson(2, "2025-03-04T10:00:00Z",
                        {{"project_id", nullptr},
                         {"target_type", "Issue"},
                         {"action_name", "closed"},
                         {"target_iid", nullptr},
                         {"target_title", 5}}),
        gitlabEventJson(3, "2025-03-04T10:00:00Z",
                        {{"target_type", "Note"}, {"target_title", "T"}, {"note", 7}}),
        gitlabEventJson(
            4, "2025-03-04T10:00:00Z",
            {{"target_type", "MergeRequest"}, {"action_name", "approved"}, {"target_iid", nullptr}}),
        gitlabEventJson(5, "2025-03-04T10:00:00Z",
                        {{"author_id", nullptr},
                         {"target_type", "MergeRequest"},
                         {"action_name", "approved"},
                         {"target_iid", 12}}),
    }));
    serveNotes(12, json::array({noteJson(1, "2025-03-04T10:00:00Z", 7, "approved this merge request")}));

    auto events = collect();

    EXPECT_EQ(externalIds(events), (std::vector<std::string>{"2", "3"}));
    ASSERT_EQ(events.size(), 2u);
    // This is the pattern of number and title with both parts empty.
    EXPECT_EQ(events[0].title, "# ");
    EXPECT_FALSE(events[0].project);
    EXPECT_EQ(events[1].title, "T");
    // The review pass of merge request 12 ran, but without the user's id no note is the user's.
    EXPECT_EQ(count("/api/v4/projects/42/merge_requests/12/notes"), 1u);

    // A shown event without an id, or a review note without one, fails the window by name.
    serveEvents(json::array({gitlabEventJson(
        0, "2025-03-04T10:00:00Z", {{"id", nullptr}, {"target_type", "Issue"}, {"action_name", "closed"}})}));
    try {
        collect();
        ADD_FAILURE() << "expected the window to fail";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "GitLab returned an event without its id.");
    }

    // The id given here is only a filler, since the next line sets it to null.
    json noteWithoutId = noteJson(0, "2025-03-04T10:00:00Z", 7, "approved this merge request");
    noteWithoutId["id"] = nullptr;
    // The approval is dated inside the window and so is the note, so the note gets as far as
    // needing an id; one that did not count as a review would not show the failure.
    serveEvents(json::array({approval(10, "2025-03-04T10:00:00Z", 12)}));
    serveNotes(12, json::array({noteWithoutId}));
    try {
        collect();
        ADD_FAILURE() << "expected the window to fail";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "GitLab returned a merge request note without its id.");
    }
}

TEST_F(GitLabSourceTest, StopRequestEndsTheCollectionBeforeAnyRequest) {
    serveEvents(json::array());
    std::stop_source stop;
    // The stop is already requested when the collection begins, so the token has to be checked
    // before the first request and not only after an answer.
    stop.request_stop();
    EXPECT_THROW(source.collect(
                     windowStart, windowEnd, [](CollectedEvent) {}, stop.get_token()),
                 mirelda::net::RequestCancelled);
    EXPECT_EQ(server.requestCount(), 0u);
}
