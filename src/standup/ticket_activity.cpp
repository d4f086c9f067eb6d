/*
 * Gathers the events of one piece of work into a TicketActivity, which the phrases and topics are
 * then drawn from. activityName tells which events belong together, startActivity opens the record
 * from the first of them, and addEvent adds each in turn. Counts, flags and lists only grow,
 * whereas the title and the status are overwritten, so events must be added in time order for the
 * latest to be kept.
 */
#include "standup/ticket_activity.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/json_access.h"
#include "base/text.h"
#include "standup/title_cleaning.h"
#include "standup/unicode_text.h"

namespace mirelda::standup {
namespace {

using store::Event;

// A push of more commits than this to a work branch is a rebase of the branch, not new work.
constexpr std::int64_t rebaseCommitCount = 20;
constexpr std::string_view arrow = "→";

const std::set<std::string, std::less<>> mainBranches = {"main", "master", "develop"};

bool hasText(const std::optional<std::string>& value) {
    return value && !value->empty();
}

// Returns at least one part: a text without the separator comes back whole, and an empty text
// gives one empty part, which changedFields drops.
std::vector<std::string> splitAt(std::string_view text, std::string_view separator) {
    std::vector<std::string> parts;
    for (std::size_t pos = 0;;) {
        std::size_t next = text.find(separator, pos);
        parts.emplace_back(
            text.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos));
        if (next == std::string_view::npos) {
            return parts;
        }
        pos = next + separator.size();
    }
}

// Types whose title replaces the one already kept. Titles of other events, such as pushes and
// comments, serve only until one of these comes along.
bool setsTitle(std::string_view type) {
    return type == "issue_created" || type == "transition" || type == "update" || type == "mr_opened" ||
           type == "mr_merged" || type == "pr_opened" || type == "pr_merged";
}

// The field names of a Jira change: from the changelog items kept in raw, else from the detail's
// "Changed: a, b" when an older row kept no items.
std::vector<std::string> changedFields(const Event& e) {
    std::vector<std::string> names;
    if (const nlohmann::json* items = base::presentAt(e.raw, {"items"}); items && items->is_array()) {
        for (const auto& item : *items) {
            if (const nlohmann::json* field = base::presentAt(item, {"field"}); field && field->is_string()) {
                names.push_back(field->get<std::string>());
            }
        }
    }
    if (names.empty() && e.detail) {
        std::string_view detail = *e.detail;
        constexpr std::string_view changed = "Changed: ";
        // "Changed: summary, Sprint" gives "summary" and "Sprint". Without the marker the whole
        // detail is split.
        if (auto at = detail.find(changed); at != std::string_view::npos) {
            detail.remove_prefix(at + changed.size());
        }
        names = splitAt(detail, ", ");
    }
    std::vector<std::string> out;
    for (const auto& name : names) {
        if (std::string_view trimmed = unicode::trimWhiteSpace(name); !trimmed.empty()) {
            out.emplace_back(trimmed);
        }
    }
    return out;
}

// Sorts a push by its target: a tag, a release branch, a main branch or a work branch, where the
// number of commits decides between new work and a rebase.
void addPush(TicketActivity& activity, const Event& e) {
    std::string branch = store::pushBranch(e).value_or("");
    std::int64_t count = store::pushCommitCount(e);
    if (const nlohmann::json* pushData = base::presentAt(e.raw, {"push_data"})) {
        // GitLab also reports branch deletions and empty pushes as pushes.
        if (base::textAt(*pushData, {"action"}).value_or("") == "removed" || count == 0) {
            return;
        }
        // For a tag push the branch field holds the tag's name. This comes after the test for
        // removals, so a deleted tag is not told as a delivery.
        if (base::textAt(*pushData, {"ref_type"}).value_or("") == "tag") {
            if (!branch.empty()) {
                activity.tags.push_back(branch);
            }
            return;
        }
    }
    if (branch.starts_with("release")) {
        activity.releases.push_back(branch);
    } else if (mainBranches.contains(branch)) {
        // At least one, because a push without GitLab's push data can reach this point with a
        // count of 0 and still stands for some work. The rebase limit does not apply here: 50
        // commits on main count as 50.
        activity.direct += std::max<std::int64_t>(count, 1);
    } else if (count > rebaseCommitCount) {
        // On a work branch 20 commits still count as commits, while 21 mark a rebase and add
        // nothing to the count.
        activity.rebased = true;
    } else {
        activity.commits += std::max<std::int64_t>(count, 1);
    }
}

// "mr_merged" with the title "!12 …" records "MR !12" as merged; other actions count as opened.
void addRequestEvent(TicketActivity& activity, const Event& e) {
    // The request's number comes from the title, the only place it is looked for. A title that
    // does not start with "!" or "#" and a digit records nothing.
    bool mergeRequest = e.type.starts_with("mr_");
    if (!mergeRequest && !e.type.starts_with("pr_")) {
        return;
    }
    std::string_view action = std::string_view(e.type).substr(3);
    if (action.empty() || !std::all_of(action.begin(), action.end(), [](char c) {
            return unicode::isAsciiWordCharacter(static_cast<unsigned char>(c));
        })) {
        return;
    }
    std::string_view title = e.title;
    if (title.size() < 2 || (title[0] != '!' && title[0] != '#')) {
        return;
    }
    std::size_t digits = 1;
    // For "!12 Fix" this stops at 3, so the label takes the two characters after the sign: "MR
    // !12".
    while (digits < title.size() && title[digits] >= '0' && title[digits] <= '9') {
        ++digits;
    }
    if (digits == 1) {
        return;
    }
    std::string label = (mergeRequest ? "MR !" : "PR #") + std::string(title.substr(1, digits - 1));
    // One entry per request, in first-seen order, so that opening and merging the same request end
    // up as two flags on one label. A list is used rather than a map to keep that order.
    auto it = std::find_if(activity.mrs.begin(), activity.mrs.end(),
                           [&](const auto& m) { return m.first == label; });
    if (it == activity.mrs.end()) {
        activity.mrs.emplace_back(label, RequestStates{});
        it = std::prev(activity.mrs.end());
    }
    if (action == "merged") {
        it->second.merged = true;
    } else if (action == "closed") {
        it->second.closed = true;
    } else {
        it->second.opened = true;
    }
}

}  // namespace

// A ticket's name leaves out the source, so a Jira comment and a GitLab push on the same key meet
// in one activity. Projects and titles are kept apart by source. The leading word and the \x1f
// separators stop a project from being taken for a ticket or a title of the same text.
std::string activityName(const Event& e) {
    if (hasText(e.ref)) {
        return "ticket\x1f" + *e.ref;
    }
    if (hasText(e.project)) {
        return "project\x1f" + e.source + "\x1f" + *e.project;
    }
    return "title\x1f" + e.source + "\x1f" + e.title;
}

TicketActivity startActivity(const Event& first) {
    TicketActivity activity;
    // Empty texts become none, so later code needs to test only whether a value is there.
    activity.ref = hasText(first.ref) ? first.ref : std::nullopt;
    activity.project = hasText(first.project) ? first.project : std::nullopt;
    return activity;
}

void addEvent(TicketActivity& activity, const Event& e) {
    if (auto scope = scopeOf(e.title)) {
        activity.scopes.push_back(*scope);
    }
    // The first event gives a title whatever its type; after that only the types of setsTitle may
    // replace it.
    if (!hasText(activity.title) || setsTitle(e.type)) {
        activity.title = e.title;
    }
    const std::string& type = e.type;
    if (type == "issue_created" || type == "issue_opened") {
        activity.created = true;
    } else if (type == "transition") {
        std::string_view detail = e.detail ? std::string_view(*e.detail) : std::string_view();
        // "To Do → In Progress" gives "In Progress"; the last arrow is taken, and without one the
        // whole detail is the status. An empty result leaves the earlier status in place.
        if (auto at = detail.rfind(arrow); at != std::string_view::npos) {
            detail.remove_prefix(at + arrow.size());
        }
        if (std::string_view status = unicode::trimWhiteSpace(detail); !status.empty()) {
            activity.status = std::string(status);
        }
    } else if (type == "issue_closed") {
        // Worded so that isClosedStatus recognises it, as an issue's closing event is not read for
        // a status of its own.
        activity.status = "Closed";
    } else if (type == "update") {
        for (auto& field : changedFields(e)) {
            if (std::find(activity.fields.begin(), activity.fields.end(), field) == activity.fields.end()) {
                activity.fields.push_back(std::move(field));
            }
        }
    } else if (type == "comment") {
        ++activity.comments;
    } else if (type == "review") {
        // Kept even without an outcome: the entry alone makes isReviewOnly see a review, while the
        // phrases skip it when they name outcomes.
        activity.reviews.push_back(e.detail);
    } else if (type == "push") {
        addPush(activity, e);
    } else if (type == "commit") {
        // Single commit events share the counter of main branch pushes, and so go untold when a
        // merged request is told.
        ++activity.direct;
    } else {
        addRequestEvent(activity, e);
    }
}

bool isInProgress(std::string_view status) {
    return base::equalsNoCase(status, "in progress");
}

bool isClosedStatus(std::string_view status) {
    return base::equalsNoCase(status, "closed") || base::equalsNoCase(status, "done") ||
           base::equalsNoCase(status, "resolved");
}

// Comments do not count against it, as they usually come with a review and are told in the same
// phrase. Any code, request, delivery, creation or status change does.
bool isReviewOnly(const TicketActivity& a) {
    return !a.reviews.empty() && !a.created && a.commits == 0 && !a.rebased && a.mrs.empty() &&
           a.direct == 0 && a.tags.empty() && a.releases.empty() && !a.status;
}

}  // namespace mirelda::standup
