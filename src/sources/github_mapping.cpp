/*
 * Turns commit-search items and feed events from GitHub into CollectedEvent records. Search items
 * are first reduced to one per sha, then mapped one at a time. A feed event may lack details: two
 * functions tell which pull request or push range to read for it, two others write what was read
 * into its payload, and githubFeedEvent then maps it. Completion has to come before mapping,
 * because the mapping reads the payload and copies the whole event into raw. No state is kept
 * between calls.
 */
#include "sources/github_mapping.h"

#include <cstdint>
#include <map>
#include <stdexcept>
#include <tuple>

#include "base/json_access.h"
#include "base/text.h"
#include "base/time.h"

namespace mirelda::sources {

using base::memberAt;
using base::objectAt;
using base::scalarTextAt;
using base::textAt;
namespace {

using nlohmann::json;
using store::CollectedEvent;

constexpr std::size_t commentDetailLimit = 120;

// Number 12 with title "Fix login" gives "#12 Fix login". A missing part becomes empty text, so an
// item with neither still gets the title "# ".
std::string numberedTitle(const json& item) {
    auto number = scalarTextAt(item, {"number"}).value_or("");
    auto title = textAt(item, {"title"}).value_or("");
    return "#" + number + " " + title;
}

// Shared by githubPullRequestToRead and githubFeedEvent, so that no pull request is read for an
// event the mapping then drops. An action added here also becomes an event type, as "pr_" plus its
// name.
bool isShownPullRequestAction(std::string_view action) {
    return action == "opened" || action == "closed" || action == "reopened" || action == "ready_for_review";
}

// The number of the pull request a feed event names: its own, else the payload's.
std::optional<std::string> pullRequestNumber(const json& feedEvent) {
    auto number = scalarTextAt(feedEvent, {"payload", "pull_request", "number"});
    if (!number || number->empty()) {
        number = scalarTextAt(feedEvent, {"payload", "number"});
    }
    if (number && number->empty()) {
        return std::nullopt;
    }
    return number;
}

// The pull request's page, from what every feed event still says: the repository and the number.
std::optional<std::string> pullRequestPage(const json& feedEvent, std::string_view webBase) {
    auto repo = textAt(feedEvent, {"repo", "name"});
    auto number = pullRequestNumber(feedEvent);
    if (!repo || repo->empty() || !number) {
        return std::nullopt;
    }
    return std::string(webBase) + "/" + *repo + "/pull/" + base::percentEncode(*number);
}

// A boolean merged decides by itself, even when it is false. Only without one does a text in
// merged_at count as the sign of a merge.
bool isMerged(const json& pr) {
    if (const json* merged = memberAt(pr, {"merged"}); merged && merged->is_boolean()) {
        return merged->get<bool>();
    }
    return textAt(pr, {"merged_at"}).has_value();
}

// Git writes an all-zero id where there is no commit, such as the old end of a branch just created
// or the new end of one just deleted. Empty text counts as zero too.
bool isZeroSha(std::string_view sha) {
    return sha.find_first_not_of('0') == std::string_view::npos;
}

// "owner/name" with both parts, as the path segments of an API address; none for anything else.
std::optional<std::string> repositoryOf(const json& feedEvent) {
    auto name = textAt(feedEvent, {"repo", "name"});
    if (!name) {
        return std::nullopt;
    }
    auto slash = name->find('/');
    // Exactly one slash with text on both sides passes: "owner/name" does, while "/name", "owner/"
    // and "a/b/c" do not.
    if (slash == std::string::npos || slash == 0 || slash + 1 == name->size() ||
        name->find('/', slash + 1) != std::string::npos) {
        return std::nullopt;
    }
    return *name;
}

// The search never returns forks (GitHub keeps forks to its repository and code searches), so a
// commit found in many copies cannot be told apart by a fork mark: the oldest repository, the one
// with the lowest id, is the one the copies came from. An item without id comes after those with one.
bool isBetterHome(const json& candidate, const json& kept, std::string_view username) {
    // The smaller key wins, and false sorts before true, so a repository owned by the user comes
    // first whatever its id: the user's own with id 900 beats a stranger's with id 5, but between
    // two strangers 5 beats 900. The 0 for a missing id is compared only between items that both
    // lack one, as hasId is settled before it. The name and the link break the remaining ties, so
    // the choice does not hang on the order of the search results.
    auto key = [&](const json& item) {
        auto owner = textAt(item, {"repository", "owner", "login"});
        bool own = owner && base::equalsNoCase(*owner, username);
        const json* id = memberAt(item, {"repository", "id"});
        bool hasId = id && id->is_number_integer();
        return std::tuple(!own, !hasId, hasId ? id->get<std::int64_t>() : 0,
                          textAt(item, {"repository", "full_name"}).value_or(""),
                          textAt(item, {"html_url"}).value_or(""));
    };
    return key(candidate) < key(kept);
}

}  // namespace

std::vector<json> githubCommitHomes(const std::vector<json>& items, std::string_view username) {
    std::vector<json> homes;
    // Maps each sha to its index in homes. An index stays valid when the vector grows, where a
    // pointer or reference would not.
    std::map<std::string, std::size_t, std::less<>> bySha;
    for (const json& item : items) {
        auto sha = textAt(item, {"sha"});
        if (!sha || sha->empty()) {
            // Kept as it is: mapping it names the fault.
            homes.push_back(item);
            continue;
        }
        // The index offered is the one the item takes if it is appended now. For a known sha the
        // map stays unchanged and `at` leads to the copy kept so far, which a better one replaces
        // in place: items x, y and a better x give the better x, then y. On equal keys the earlier
        // item stays.
        auto [at, added] = bySha.try_emplace(*sha, homes.size());
        if (added) {
            homes.push_back(item);
        } else if (isBetterHome(item, homes[at->second], username)) {
            homes[at->second] = item;
        }
    }
    return homes;
}

std::optional<GitHubPullRequestRef> githubPullRequestToRead(const json& feedEvent) {
    auto kind = textAt(feedEvent, {"type"}).value_or("");
    auto action = textAt(feedEvent, {"payload", "action"}).value_or("");
    bool closing = false;
    if (kind == "PullRequestEvent") {
        if (!isShownPullRequestAction(action)) {
            return std::nullopt;
        }
        closing = action == "closed";
    } else if (kind != "PullRequestReviewEvent" && kind != "PullRequestReviewCommentEvent") {
        return std::nullopt;
    }
    const json& pr = objectAt(feedEvent, {"payload", "pull_request"});
    const json* merged = memberAt(pr, {"merged"});
    // Title and link are enough for an opened pull request or a review. A closed one also needs
    // merged as a boolean, since that tells pr_merged from pr_closed.
    bool complete =
        textAt(pr, {"title"}) && textAt(pr, {"html_url"}) && (!closing || (merged && merged->is_boolean()));
    auto repo = repositoryOf(feedEvent);
    auto number = pullRequestNumber(feedEvent);
    if (complete || !repo || !number) {
        return std::nullopt;
    }
    return GitHubPullRequestRef{.repo = *repo, .number = *number};
}

void githubCompletePullRequest(json& feedEvent, const json& pullRequest) {
    if (!feedEvent.is_object() || !pullRequest.is_object()) {
        return;
    }
    // Indexing adds a null payload when there is none, and the check below turns that, or any
    // other non-object, into an empty object. The same holds for pull_request, so the lookups
    // after it work on an object.
    json& payload = feedEvent["payload"];
    if (!payload.is_object()) {
        payload = json::object();
    }
    json& pr = payload["pull_request"];
    if (!pr.is_object()) {
        pr = json::object();
    }
    for (const char* member : {"number", "title", "html_url", "merged", "merged_at"}) {
        auto given = pr.find(member);
        auto read = pullRequest.find(member);
        // Only absent or null members are filled, so what the event itself says wins. With
        // {"number": 7, "title": null} the title is taken from the read answer and the 7 stays.
        if ((given == pr.end() || given->is_null()) && read != pullRequest.end()) {
            pr[member] = *read;
        }
    }
}

std::optional<GitHubPushRange> githubPushToCount(const json& feedEvent) {
    if (textAt(feedEvent, {"type"}) != "PushEvent") {
        return std::nullopt;
    }
    const json& payload = objectAt(feedEvent, {"payload"});
    // Either member, whatever its value, means there is nothing to count. Since
    // githubSetPushCommitCount writes size, an event already counted is not asked for again.
    if (payload.contains("size") || payload.contains("commits")) {
        return std::nullopt;
    }
    auto repo = repositoryOf(feedEvent);
    auto before = textAt(payload, {"before"});
    auto head = textAt(payload, {"head"});
    // A range needs a real commit at both ends, so a push that creates or deletes a branch is left
    // uncounted.
    if (!repo || !before || !head || isZeroSha(*before) || isZeroSha(*head)) {
        return std::nullopt;
    }
    return GitHubPushRange{.repo = *repo, .before = *before, .head = *head};
}

void githubSetPushCommitCount(json& feedEvent, std::int64_t count) {
    if (!feedEvent.is_object()) {
        return;
    }
    json& payload = feedEvent["payload"];
    if (!payload.is_object()) {
        payload = json::object();
    }
    payload["size"] = count;
}

// "refs/heads/feature/x" gives "feature/x". A ref without the prefix, such as "refs/tags/v1",
// comes back whole.
std::string githubBranchOf(std::string_view ref) {
    constexpr std::string_view prefix = "refs/heads/";
    auto at = ref.find(prefix);
    if (at == std::string_view::npos) {
        return std::string(ref);
    }
    return std::string(ref.substr(at + prefix.size()));
}

CollectedEvent githubCommitEvent(const json& item, const TicketRefs& refs) {
    auto sha = textAt(item, {"sha"});
    if (!sha || sha->empty()) {
        throw std::runtime_error("GitHub's commit search returned a commit without its sha.");
    }
    auto message = textAt(item, {"commit", "message"}).value_or("");
    auto date = textAt(item, {"commit", "author", "date"}).value_or("");
    CollectedEvent event;
    event.source = "github";
    event.externalId = *sha;
    event.type = "commit";
    event.occurredAt = base::parseInstant(date);
    // Without a line break find gives npos, and substr then takes the whole message. The title is
    // the first line only, but the ticket search below gets the full text, so a reference further
    // down still counts.
    event.title = message.substr(0, message.find('\n'));
    event.project = textAt(item, {"repository", "full_name"});
    event.ref = refs.find({message});
    event.url = textAt(item, {"html_url"});
    event.raw = item;
    return event;
}

// Gives none for kinds and actions that are not shown. Each branch sets type, title and link, and
// leaves in `extra` the text besides the title in which ticket references are looked for.
std::optional<CollectedEvent> githubFeedEvent(const json& feedEvent, base::Instant occurredAt,
                                              const TicketRefs& refs, std::string_view webBase) {
    auto kind = textAt(feedEvent, {"type"}).value_or("");
    const json& payload = objectAt(feedEvent, {"payload"});
    auto action = textAt(payload, {"action"}).value_or("");

    CollectedEvent event;
    event.source = "github";
    event.externalId = scalarTextAt(feedEvent, {"id"}).value_or("");
    event.occurredAt = occurredAt;
    event.project = textAt(feedEvent, {"repo", "name"});
    event.raw = feedEvent;
    std::optional<std::string> extra;

    if (kind == "PullRequestEvent") {
        if (!isShownPullRequestAction(action)) {
            return std::nullopt;
        }
        const json& pr = objectAt(payload, {"pull_request"});
        // A closed event splits on isMerged, which is why the merge state should be filled in
        // beforehand; the others keep their action, as in "pr_reopened".
        event.type = action == "closed" ? (isMerged(pr) ? "pr_merged" : "pr_closed") : "pr_" + action;
        event.title = numberedTitle(pr);
        event.url = textAt(pr, {"html_url"});
        if (!event.url) {
            event.url = pullRequestPage(feedEvent, webBase);
        }
        extra = textAt(pr, {"head", "ref"});
    } else if (kind == "PullRequestReviewEvent") {
        const json& pr = objectAt(payload, {"pull_request"});
        event.type = "review";
        event.title = numberedTitle(pr);
        event.url = textAt(payload, {"review", "html_url"});
        // The links go from the most exact to the least: the review itself, the pull request's own
        // link, then a page address built from repository name and number.
        if (!event.url) {
            event.url = textAt(pr, {"html_url"});
        }
        if (!event.url) {
            event.url = pullRequestPage(feedEvent, webBase);
        }
        event.detail = textAt(payload, {"review", "state"});
        extra = textAt(pr, {"head", "ref"});
    } else if (kind == "PullRequestReviewCommentEvent") {
        const json& pr = objectAt(payload, {"pull_request"});
        auto body = textAt(payload, {"comment", "body"}).value_or("");
        event.type = "comment";
        event.title = numberedTitle(pr);
        event.url = textAt(payload, {"comment", "html_url"});
        event.detail = base::cutText(body, commentDetailLimit, "...");
        // The space keeps the end of the branch name from joining the start of the comment:
        // "abc-1" and "2 fixes" would otherwise read as "abc-12 fixes". The body goes in uncut, so
        // a reference beyond the shortened detail is still found.
        extra = textAt(pr, {"head", "ref"}).value_or("") + " " + body;
    } else if (kind == "IssueCommentEvent") {
        auto body = textAt(payload, {"comment", "body"}).value_or("");
        event.type = "comment";
        event.title = numberedTitle(objectAt(payload, {"issue"}));
        event.url = textAt(payload, {"comment", "html_url"});
        event.detail = base::cutText(body, commentDetailLimit, "...");
        extra = body;
    } else if (kind == "IssuesEvent") {
        if (action != "opened" && action != "closed" && action != "reopened") {
            return std::nullopt;
        }
        const json& issue = objectAt(payload, {"issue"});
        event.type = "issue_" + action;
        event.title = numberedTitle(issue);
        event.url = textAt(issue, {"html_url"});
    } else if (kind == "PushEvent") {
        auto branch = githubBranchOf(textAt(payload, {"ref"}).value_or(""));
        event.type = "push";
        event.title = "Pushed to " + branch;
        if (event.project) {
            // Slashes in the branch name stay as they are, so "feature/x" ends the address as
            // "/tree/feature/x".
            event.url = std::string(webBase) + "/" + *event.project + "/tree/" +
                        base::percentEncode(branch, base::Slashes::keep);
        }
        extra = branch;
    } else {
        return std::nullopt;
    }
    // Checked after the kinds and actions are sorted out, so an event that is not shown is dropped
    // quietly even without an id, and only one that would be kept raises the error.
    if (event.externalId.empty()) {
        throw std::runtime_error("GitHub's event feed returned an event without its id.");
    }
    event.ref = refs.find({event.title, extra});
    return event;
}

}  // namespace mirelda::sources
