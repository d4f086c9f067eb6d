#include "sources/github_mapping.h"

#include <stdexcept>

#include "base/json_access.h"
#include "base/text.h"
#include "base/time.h"

namespace mirelda::sources {

using base::isTrueAt;
using base::objectAt;
using base::scalarTextAt;
using base::textAt;
namespace {

using nlohmann::json;
using store::CollectedEvent;

constexpr std::size_t commentDetailLimit = 120;

std::string numberedTitle(const json& item) {
    auto number = scalarTextAt(item, {"number"}).value_or("");
    auto title = textAt(item, {"title"}).value_or("");
    return "#" + number + " " + title;
}

}  // namespace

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
    event.title = message.substr(0, message.find('\n'));
    event.project = textAt(item, {"repository", "full_name"});
    event.ref = refs.find({message});
    event.url = textAt(item, {"html_url"});
    event.raw = item;
    return event;
}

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
        if (action != "opened" && action != "closed" && action != "reopened" &&
            action != "ready_for_review") {
            return std::nullopt;
        }
        const json& pr = objectAt(payload, {"pull_request"});
        event.type =
            action == "closed" ? (isTrueAt(pr, {"merged"}) ? "pr_merged" : "pr_closed") : "pr_" + action;
        event.title = numberedTitle(pr);
        event.url = textAt(pr, {"html_url"});
        extra = textAt(pr, {"head", "ref"});
    } else if (kind == "PullRequestReviewEvent") {
        const json& pr = objectAt(payload, {"pull_request"});
        event.type = "review";
        event.title = numberedTitle(pr);
        event.url = textAt(payload, {"review", "html_url"});
        if (!event.url) {
            event.url = textAt(pr, {"html_url"});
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
            event.url = std::string(webBase) + "/" + *event.project + "/tree/" +
                        base::percentEncode(branch, base::Slashes::keep);
        }
        extra = branch;
    } else {
        return std::nullopt;
    }
    if (event.externalId.empty()) {
        throw std::runtime_error("GitHub's event feed returned an event without its id.");
    }
    event.ref = refs.find({event.title, extra});
    return event;
}

}  // namespace mirelda::sources
