/*
 * Turns GitLab's activity events and merge request notes into timeline events, using only the JSON
 * and values handed in. gitlabEvent starts an event with baseEvent and then chooses by content:
 * push data first, then merge requests and issues, then notes, with mapPush and mapNote filling in
 * their kinds. Reviews take a separate path: gitlabReviewedMergeRequest names the merge request an
 * event points to, gitlabReviewVerdict reads the verdict from a note's text, and gitlabReviewEvent
 * builds the event. No state is shared between calls.
 */
#include "sources/gitlab_mapping.h"

#include <stdexcept>

#include "base/json_access.h"
#include "base/text.h"

namespace mirelda::sources {

using base::objectAt;
using base::scalarTextAt;
using base::textAt;
namespace {

using nlohmann::json;
using store::CollectedEvent;

// Bounds only the detail shown for a note; mapNote searches the uncut body for tickets.
constexpr std::size_t commentDetailLimit = 120;

// An empty text is as good as none for the parts of a link or a title.
std::optional<std::string> nonEmpty(std::optional<std::string> text) {
    if (text && text->empty()) {
        return std::nullopt;
    }
    return text;
}

// An absent or empty count is treated like "0", so mapPush never writes a detail with a blank in
// place of the number.
bool isZeroCount(const std::optional<std::string>& count) {
    return !count || *count == "0" || count->empty();
}

// `what` goes into the message with its article: "an event" gives "GitLab returned an event
// without its id."
std::string requireId(const json& record, const char* what) {
    auto id = nonEmpty(scalarTextAt(record, {"id"}));
    if (!id) {
        throw std::runtime_error(std::string("GitLab returned ") + what + " without its id.");
    }
    return *id;
}

// Leaves type, title and externalId to the caller, since they depend on the kind of event.
CollectedEvent baseEvent(const json& raw, base::Instant occurredAt, const json& project) {
    CollectedEvent event;
    event.source = "gitlab";
    event.occurredAt = occurredAt;
    event.project = textAt(project, {"path_with_namespace"});
    event.raw = raw;
    return event;
}

void mapPush(CollectedEvent& event, const json& push, std::string_view action,
             const std::optional<std::string>& web, const TicketRefs& refs) {
    auto branch = nonEmpty(textAt(push, {"ref"}));
    auto commitTitle = nonEmpty(textAt(push, {"commit_title"}));
    // Looks for "removed" in the action name as GitLab sent it, because gitlabEvent passes
    // `actionName` here and not the normalised form.
    std::string verb = action.find("removed") != std::string_view::npos ? "Deleted" : "Pushed to";
    event.type = "push";
    // The commit title wins. Without it, branch "main" gives "Pushed to main" or "Deleted main",
    // and without a branch only the verb is left.
    event.title = commitTitle ? *commitTitle : branch ? verb + " " + *branch : verb;
    if (web) {
        // Slashes in the branch name stay path separators. Without a branch the link leads to the
        // project's own page.
        event.url = branch ? *web + "/-/commits/" + base::percentEncode(*branch, base::Slashes::keep) : *web;
    }
    if (branch) {
        auto count = scalarTextAt(push, {"commit_count"});
        // A count of 3 on "main" gives "3 commit(s) on main"; a count of zero gives just "main".
        event.detail = isZeroCount(count) ? *branch : *count + " commit(s) on " + *branch;
    }
    // The branch is searched separately because a title taken from the commit need not contain it.
    event.ref = refs.find({event.title, branch});
}

void mapNote(CollectedEvent& event, const json& gitlabEvent, const std::string& title,
             const std::optional<std::string>& web, const TicketRefs& refs) {
    const json& note = objectAt(gitlabEvent, {"note"});
    bool onMergeRequest = textAt(note, {"noteable_type"}) == "MergeRequest";
    // Only the note knows the number of what it was written on. Older GitLab versions leave
    // `noteable_iid` out, and the event's `target_iid` is then the note's own id: taken as the number,
    // it would name and link another issue. Without it the title and link go without a number.
    auto number = nonEmpty(scalarTextAt(note, {"noteable_iid"}));
    auto noteId = scalarTextAt(note, {"id"}).value_or("");
    auto body = textAt(note, {"body"}).value_or("");
    event.type = "comment";
    // Number 12 gives "!12 Title" on a merge request and "#12 Title" otherwise.
    event.title = number ? (onMergeRequest ? "!" : "#") + *number + " " + title : title;
    if (web && number) {
        event.url =
            *web + (onMergeRequest ? "/-/merge_requests/" : "/-/issues/") + *number + "#note_" + noteId;
    }
    event.detail = base::cutText(body, commentDetailLimit, "...");
    event.ref = refs.find({event.title, body});
}

}  // namespace

// Brings both spellings of an action to one form: "pushed to" and "PushedTo" both become
// "pushed_to". gitlabEvent compares the result with "approved" and "accepted" and appends it to
// the event type.
std::string gitlabAction(std::string_view actionName) {
    std::string spaced(actionName);
    for (char& c : spaced) {
        if (c == ' ') {
            c = '_';
        }
    }
    bool plain = !spaced.empty();
    for (char c : spaced) {
        plain = plain && c >= 'a' && c <= 'z';
    }
    // A shortcut only: for small letters alone the loop below would give the same text. An empty
    // name is not plain, but still comes out empty.
    if (plain) {
        return spaced;
    }
    std::string out;
    for (std::size_t i = 0; i < spaced.size(); ++i) {
        char c = spaced[i];
        if (c >= 'A' && c <= 'Z') {
            // No underscore before the first letter, so "Opened" becomes "opened" and not
            // "_opened".
            if (i > 0) {
                out += '_';
            }
            out += static_cast<char>(c - 'A' + 'a');
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<CollectedEvent> gitlabEvent(const json& event, base::Instant occurredAt, const json& project,
                                          const TicketRefs& refs) {
    auto web = nonEmpty(textAt(project, {"web_url"}));
    auto targetType = textAt(event, {"target_type"}).value_or("");
    auto actionName = textAt(event, {"action_name"}).value_or("");
    auto action = gitlabAction(actionName);
    auto iid = nonEmpty(scalarTextAt(event, {"target_iid"}));
    auto title = textAt(event, {"target_title"}).value_or("");
    const json& push = objectAt(event, {"push_data"});

    CollectedEvent mapped = baseEvent(event, occurredAt, project);
    // Push data decides before the target type is looked at, so an event that carries it is mapped
    // as a push in any case.
    if (!push.empty()) {
        mapPush(mapped, push, actionName, web, refs);
    } else if (targetType == "MergeRequest" || targetType == "Issue") {
        // Approvals are reported by the review pass, from the merge request's system notes. An event
        // without an action names nothing the timeline could show.
        if (action.empty() || (targetType == "MergeRequest" && action == "approved")) {
            return std::nullopt;
        }
        bool mergeRequest = targetType == "MergeRequest";
        // "accepted" is GitLab's action for a merge, hence "mr_merged"; the others keep their
        // name, as in "mr_opened" or "issue_closed".
        mapped.type =
            mergeRequest ? (action == "accepted" ? "mr_merged" : "mr_" + action) : "issue_" + action;
        mapped.title = (mergeRequest ? "!" : "#") + iid.value_or("") + " " + title;
        if (web && iid) {
            mapped.url = *web + (mergeRequest ? "/-/merge_requests/" : "/-/issues/") + *iid;
        }
        mapped.ref = refs.find({mapped.title});
    } else if (targetType == "Note" || targetType == "DiffNote" || targetType == "DiscussionNote") {
        mapNote(mapped, event, title, web, refs);
    } else {
        return std::nullopt;
    }
    // The id is demanded last, so an event that is not shown returns none above instead of failing
    // for a missing id.
    mapped.externalId = requireId(event, "an event");
    return mapped;
}

std::optional<std::string> gitlabReviewedMergeRequest(const json& event) {
    // A note on a merge request is settled here even without its number: it gives none and does
    // not fall back to `target_iid`, which may be the note's own id.
    if (textAt(event, {"note", "noteable_type"}) == "MergeRequest") {
        return nonEmpty(scalarTextAt(event, {"note", "noteable_iid"}));
    }
    if (textAt(event, {"target_type"}) == "MergeRequest" && textAt(event, {"action_name"}) == "approved") {
        return nonEmpty(scalarTextAt(event, {"target_iid"}));
    }
    return std::nullopt;
}

std::optional<ReviewVerdict> gitlabReviewVerdict(std::string_view body) {
    // Only the start of the text counts, in any letter case, so "unapproved this merge request"
    // gives no verdict.
    if (base::startsWithNoCase(body, "requested changes")) {
        return ReviewVerdict::changesRequested;
    }
    if (base::startsWithNoCase(body, "approved this merge request")) {
        return ReviewVerdict::approved;
    }
    return std::nullopt;
}

CollectedEvent gitlabReviewEvent(const json& note, base::Instant occurredAt, ReviewVerdict verdict,
                                 std::string_view mergeRequestIid, std::string_view mergeRequestTitle,
                                 const json& project, const TicketRefs& refs) {
    auto web = nonEmpty(textAt(project, {"web_url"}));
    auto noteId = requireId(note, "a merge request note");
    CollectedEvent event = baseEvent(note, occurredAt, project);
    event.type = "review";
    // The prefix keeps note ids apart from the bare event ids that gitlabEvent stores under the
    // same source: note 57 becomes "note-57".
    event.externalId = "note-" + noteId;
    event.title = "!" + std::string(mergeRequestIid) + " " + std::string(mergeRequestTitle);
    if (web) {
        event.url = *web + "/-/merge_requests/" + std::string(mergeRequestIid) + "#note_" + noteId;
    }
    event.detail = verdict == ReviewVerdict::approved ? "approved" : "changes_requested";
    event.ref = refs.find({mergeRequestTitle});
    return event;
}

}  // namespace mirelda::sources
