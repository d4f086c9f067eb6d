/*
 * Turns one GitLab user's activity in a time window into timeline events, in two passes. The first
 * pages through the user's event list, hands what maps to a timeline event to the sink and
 * remembers the merge requests that may hold a review by the user. The second starts once the list
 * is finished and searches the notes of those merge requests for review verdicts. Both passes
 * apply the half-open window [start, end) to each record's own time and share a cache of project
 * records that lives as long as the instance.
 */
#include "sources/gitlab_source.h"

#include <chrono>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/json_access.h"
#include "base/text.h"
#include "base/time.h"
#include "sources/gitlab_mapping.h"

namespace mirelda::sources {

using base::isTrueAt;

using base::scalarTextAt;
using base::textAt;
namespace {

using nlohmann::json;

constexpr int pageSize = 100;
// A bound on requests: at most 50 * 100 = 5000 events are read per call, and reaching it ends the
// loop without an error.
constexpr int maxEventPages = 50;
constexpr int maxNotePages = 10;

// Treats an empty id like a missing one, so callers test only the optional and never build a
// request path with an empty segment.
std::optional<std::string> idAt(const json& value, std::initializer_list<std::string_view> path) {
    auto id = scalarTextAt(value, path);
    if (id && id->empty()) {
        return std::nullopt;
    }
    return id;
}

// An answer that is not a list (empty, not JSON, an object) holds nothing.
const json& listIn(const json& answer) {
    // Static because a reference to it is returned. In the other case the reference points into
    // `answer`, so the caller must keep the answer alive while it walks the list.
    static const json empty = json::array();
    return answer.is_array() ? answer : empty;
}

const json noProject = json::object();

Instant createdAt(const json& record) {
    return base::parseInstant(textAt(record, {"created_at"}).value_or(""));
}

}  // namespace

// What the review pass needs of the first event that pointed at a merge request.
struct GitLabSource::ReviewedMergeRequest {
    std::string projectId;
    std::string iid;
    // Compared with the author of each note; without it no note can be attributed to the user and
    // none is reported.
    std::optional<std::string> authorId;
    std::string title;
};

net::HttpClient gitlabClient(std::string_view url, std::string_view token) {
    std::string base = base::trim(url);
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    net::HttpClientOptions options;
    options.baseUrl = base + "/api/v4";
    options.headers = {{"PRIVATE-TOKEN", std::string(token)}};
    options.tries = 2;
    return net::HttpClient(std::move(options));
}

GitLabSource::GitLabSource(Config config, std::shared_ptr<const TicketRefs> refs)
    : config_(std::move(config)), refs_(std::move(refs)) {
    config_.token = base::trim(config_.token);
    // The mapping calls dereference `refs_` without a check, so a null argument is replaced once
    // here.
    if (!refs_) {
        refs_ = std::make_shared<const TicketRefs>("");
    }
}

const json& GitLabSource::project(const std::string& projectId, std::stop_token stop) {
    if (auto cached = projects_.find(projectId); cached != projects_.end()) {
        return cached->second;
    }
    json record = gitlabClient(config_.url, config_.token)
                      .get("/projects/" + base::percentEncode(projectId), stop)
                      .json();
    // An answer that is no object is cached as an empty one and not asked for again. A lookup that
    // throws never reaches the insertion, which is why it can be retried. The returned reference
    // stays valid as the cache grows, since a std::map does not move its elements.
    if (!record.is_object()) {
        record = json::object();
    }
    return projects_.emplace(projectId, std::move(record)).first->second;
}

void GitLabSource::collect(Instant start, Instant end, const sources::EventSink& sink, std::stop_token stop) {
    using std::chrono::days;
    // GitLab takes both dates as exclusive whole days in UTC: one day of margin on each side covers the
    // window, and the exact bounds are applied to each event's own time.
    const std::string after = base::formatDay(start - days{1}, base::utcZone());
    // A window from the 10th 08:00 to the 12th 08:00 UTC asks for days after the 9th and before
    // the 13th, so the 10th, 11th and 12th come back whole.
    const std::string before = base::formatDay(end + days{1}, base::utcZone());
    std::vector<ReviewedMergeRequest> reviewed;
    // Keyed by project and iid together, because an iid is unique only within its project. Ten
    // comments on one merge request lead to one reading of its notes.
    std::set<std::pair<std::string, std::string>> met;

    for (int page = 1; page <= maxEventPages; ++page) {
        net::Query query = {
            {"after", after}, {"before", before}, {"per_page", pageSize}, {"page", page}, {"sort", "asc"},
        };
        json answer = gitlabClient(config_.url, config_.token).get("/events", query, stop).requireJson();
        const json& events = listIn(answer);
        for (const json& event : events) {
            Instant at = createdAt(event);
            if (at < start || at >= end) {
                continue;
            }
            auto projectId = idAt(event, {"project_id"});
            // Recorded before the event is mapped, and whatever the mapping returns: an approval
            // gives no timeline event itself but must still lead the second pass to its merge
            // request.
            auto iid = gitlabReviewedMergeRequest(event);
            if (projectId && iid && met.emplace(*projectId, *iid).second) {
                reviewed.push_back({
                    .projectId = *projectId,
                    .iid = *iid,
                    .authorId = idAt(event, {"author_id"}),
                    .title = textAt(event, {"target_title"}).value_or(""),
                });
            }
            // An event outside any project (an epic, a deleted project) has no record to look up.
            const json& record = projectId ? project(*projectId, stop) : noProject;
            if (auto mapped = gitlabEvent(event, at, record, *refs_)) {
                sink(std::move(*mapped));
            }
        }
        // Counts the events as received, before the window check. A last page of exactly 100 costs
        // one more request, which returns an empty list.
        if (events.size() < static_cast<std::size_t>(pageSize)) {
            break;
        }
    }

    for (const auto& mergeRequest : reviewed) {
        collectReviews(mergeRequest, start, end, sink, stop);
    }
}

void GitLabSource::collectReviews(const ReviewedMergeRequest& mergeRequest, Instant start, Instant end,
                                  const sources::EventSink& sink, std::stop_token stop) {
    // Already cached when called from collect, which looked the project up while listing the
    // events.
    const json& record = project(mergeRequest.projectId, stop);
    const std::string path = "/projects/" + base::percentEncode(mergeRequest.projectId) + "/merge_requests/" +
                             base::percentEncode(mergeRequest.iid) + "/notes";
    for (int page = 1; page <= maxNotePages; ++page) {
        net::Query query = {
            {"sort", "desc"},
            {"order_by", "created_at"},
            {"per_page", pageSize},
            {"page", page},
        };
        json answer;
        try {
            // A failure on a later page keeps the reviews already handed to the sink from the
            // earlier ones.
            answer = gitlabClient(config_.url, config_.token).get(path, query, stop).requireJson();
        } catch (const net::HttpError&) {
            // A merge request the token may not read, or one deleted since: its reviews are simply
            // missing. Time-outs and network failures are no HttpError and fail the window.
            return;
        }
        const json& notes = listIn(answer);
        for (const json& note : notes) {
            Instant at = createdAt(note);
            // Notes come newest first, so the remaining ones are older still. This early return
            // depends on the descending sort in the query.
            if (at < start) {
                return;
            }
            // A note past the end is skipped rather than ending the loop, since older ones inside
            // the window may follow. The author is tested for presence first because two missing
            // ids would compare equal.
            if (at >= end || !isTrueAt(note, {"system"}) || !mergeRequest.authorId ||
                idAt(note, {"author", "id"}) != mergeRequest.authorId) {
                continue;
            }
            auto verdict = gitlabReviewVerdict(textAt(note, {"body"}).value_or(""));
            if (verdict) {
                sink(gitlabReviewEvent(note, at, *verdict, mergeRequest.iid, mergeRequest.title, record,
                                       *refs_));
            }
        }
        if (notes.size() < static_cast<std::size_t>(pageSize)) {
            return;
        }
    }
}

}  // namespace mirelda::sources
