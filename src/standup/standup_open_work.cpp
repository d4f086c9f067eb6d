/*
 * Turns stored work items into the two open work lists, what is to do and what is blocked, and
 * writes them as paragraphs. buildOpenWorkPlan first finds which tickets the day's events touched
 * and which merge requests belong to which ticket, then selects and sorts the tickets and adds the
 * lines. Each line goes through addLine, which records it both for display and for the next copy.
 * Items carry a free-form JSON `details`, read through small helpers that treat a missing or oddly
 * typed value as absent.
 */
#include "standup/standup_open_work.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/text.h"
#include "base/time.h"
#include "standup/title_cleaning.h"
#include "standup/unicode_text.h"
#include "standup/work_statuses.h"

namespace mirelda::standup {
namespace {

using store::WorkItem;

// Applies to the cleaned title only; a "MR !38 " in front comes on top of it.
constexpr std::size_t titleLimit = 70;
// A merge request nobody approved is worth raising once it has waited this many working days.
constexpr int reviewWaitingDays = 2;

// GitLab's detailed merge statuses that stop a merge request, as the stand-up says them.
const std::map<std::string, std::string, std::less<>> blockingStatuses = {
    {"requested_changes", "changements demandés"},
    {"discussions_not_resolved", "discussions non résolues"},
    {"conflict", "conflits à résoudre"},
    {"need_rebase", "rebase nécessaire"},
};

// Details that are not an object, a missing name and a JSON null all give a null pointer, so
// callers have one case to check. The pointer leads into `item`, which must outlive it.
const nlohmann::json* detail(const WorkItem& item, std::string_view name) {
    if (!item.details.is_object()) {
        return nullptr;
    }
    auto it = item.details.find(name);
    return it == item.details.end() || it->is_null() ? nullptr : &*it;
}

// A flag may be stored as true or as a non-zero number; anything else, the string "true" included,
// counts as not set.
bool detailFlag(const WorkItem& item, std::string_view name) {
    const nlohmann::json* value = detail(item, name);
    return value &&
           ((value->is_boolean() && value->get<bool>()) || (value->is_number() && value->get<double>() != 0));
}

std::string detailText(const WorkItem& item, std::string_view name) {
    const nlohmann::json* value = detail(item, name);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

bool isEpic(const WorkItem& item) {
    return detailFlag(item, "epic");
}
bool isDraft(const WorkItem& item) {
    return detailFlag(item, "draft");
}

// An unknown approval count reads as not approved, so such a request can still be told as waiting
// for a review.
bool isApproved(const WorkItem& item) {
    const nlohmann::json* approvals = detail(item, "approvals");
    return approvals && approvals->is_number() && approvals->get<double>() > 0;
}

bool hasReviewers(const WorkItem& item) {
    const nlohmann::json* reviewers = detail(item, "reviewers");
    return reviewers && reviewers->is_array() && !reviewers->empty();
}

bool hasText(const std::optional<std::string>& value) {
    return value && !value->empty();
}

// "!38" of the title "!38 Add export".
std::string_view requestNumber(const WorkItem& mr) {
    std::string_view title = mr.title;
    // In a title without a space find returns npos, and the whole title is taken.
    return title.substr(0, title.find(' '));
}

std::string requestPhrase(const WorkItem& mr) {
    std::string phrase = "MR " + std::string(requestNumber(mr));
    // Draft wins over approval: an approved draft still reads "MR !38 en draft".
    if (isDraft(mr)) {
        return phrase + " en draft";
    }
    return phrase + (isApproved(mr) ? " approuvée" : " en review");
}

// Decides whether the line's head names the request. `mergeRequest` puts the number there; `plain`
// serves tickets, and also requests whose phrase already names it ("MR !38 en review"), which
// would otherwise say it twice.
enum class LineKind { plain, mergeRequest };

// The line's head: for a merge-request line "MR !38 ", then the cleaned title, cut.
std::string lineSubject(LineKind kind, const WorkItem& item) {
    std::string head;
    if (kind == LineKind::mergeRequest) {
        head = "MR " + std::string(requestNumber(item)) + " ";
    }
    head += unicode::cutText(cleanTitle(item.title), titleLimit);
    // When cleaning leaves no title, the trim takes off the space after the number: "MR !38 "
    // becomes "MR !38".
    return std::string(unicode::trimWhiteSpace(head));
}

SummaryLine workLine(LineKind kind, const std::optional<std::string>& key, const WorkItem& item,
                     const std::vector<std::string>& phrases) {
    std::string head = lineSubject(kind, item);
    std::vector<std::string> said;
    // Empty phrases, such as a missing status, are dropped before joining so that no stray comma
    // appears: "Fix the totals" with "" and "MR !38 en review" gives "Fix the totals : MR !38 en
    // review". With an empty head, the phrases stand alone.
    std::copy_if(phrases.begin(), phrases.end(), std::back_inserter(said),
                 [](const auto& p) { return !p.empty(); });
    std::string text = head;
    if (!said.empty()) {
        std::string joined;
        for (const auto& phrase : said) {
            joined += (joined.empty() ? "" : ", ") + phrase;
        }
        text = head.empty() ? joined : head + " : " + joined;
    }
    // An empty key becomes no key, so readers of the line have only one form of absence.
    return {.key = hasText(key) ? key : std::nullopt, .text = text, .keys = {}};
}

std::vector<std::string> blockingReasons(const WorkItem& mr, base::Instant now) {
    std::vector<std::string> reasons;
    if (detailText(mr, "pipeline") == "failed") {
        reasons.emplace_back("pipeline en échec");
    }
    // The `conflicts` flag is looked at only when the status gave no reason of its own, so a
    // request in status "conflict" does not say "conflits à résoudre" twice.
    if (auto it = blockingStatuses.find(mr.status.value_or("")); it != blockingStatuses.end()) {
        reasons.push_back(it->second);
    } else if (detailFlag(mr, "conflicts")) {
        reasons.emplace_back("conflits à résoudre");
    }
    // Waiting is told only when nothing else stops the request, and not for a draft or an approved
    // one. Without a `since` date the wait counts as 0 and gives no reason.
    if (reasons.empty() && !isDraft(mr) && !isApproved(mr)) {
        // Weekends do not count: a request opened on Friday has not waited over the weekend.
        int waited = mr.since ? base::countWeekdays(*mr.since, now, base::utcZone()) : 0;
        if (waited >= reviewWaitingDays) {
            std::string reason = "en attente de review depuis " + std::to_string(waited) + " j";
            if (!hasReviewers(mr)) {
                reason += " (aucun reviewer assigné)";
            }
            reasons.push_back(reason);
        }
    }
    return reasons;
}

// Adds the line to its list, and what a copy keeps of it.
void addLine(OpenWorkPlan& plan, store::OpenWorkList list, LineKind kind,
             const std::optional<std::string>& key, const WorkItem& item,
             const std::vector<std::string>& phrases) {
    SummaryLine line = workLine(kind, key, item, phrases);
    // What is kept and what is shown grow together, one entry each, and tellContinuity relies on
    // that order to pair them. The kept entry must be filled before `line` is moved away. Its item
    // name is the kind and the key, as in "ticket:ABC-1", and its `since` stays unset until
    // openWorkToKeep fills it.
    plan.kept.push_back({.list = list,
                         .item = item.kind + ":" + item.key,
                         .key = line.key,
                         .subject = lineSubject(kind, item),
                         .text = line.text,
                         .since = {}});
    (list == store::OpenWorkList::todo ? plan.todo : plan.blockers).push_back(std::move(line));
}

std::string writtenLines(std::string_view heading, const std::vector<SummaryLine>& lines) {
    std::string out(heading);
    for (const auto& line : lines) {
        out += "\n- " + summaryLineText(line);
    }
    return out;
}

}  // namespace

std::optional<OpenWorkPlan> buildOpenWorkPlan(const std::vector<store::Event>& events,
                                              const std::vector<WorkItem>& items, base::Instant now) {
    // No items at all means no plan, which differs from a plan without lines: the latter still
    // writes "Blocages : aucun". It also guarantees that min_element below has an element to
    // return.
    if (items.empty()) {
        return std::nullopt;
    }
    OpenWorkPlan plan;
    // The plan is only as fresh as its oldest item, so it takes the earliest fetch time.
    plan.fetchedAt = std::min_element(items.begin(), items.end(), [](const WorkItem& a, const WorkItem& b) {
                         return a.fetchedAt < b.fetchedAt;
                     })->fetchedAt;

    // Reviews and comments are others' work: they do not make a ticket one the user worked on.
    std::set<std::string, std::less<>> workedOn;
    for (const auto& e : events) {
        // Only code events count: a ticket that was merely moved or commented on elsewhere is not
        // marked as worked on.
        if ((e.source == "gitlab" || e.source == "github") && e.type != "review" && e.type != "comment" &&
            hasText(e.ref)) {
            workedOn.insert(*e.ref);
        }
    }

    // These lists hold pointers into `items`, which stays unchanged for the whole call.
    std::vector<const WorkItem*> mergeRequests;
    std::map<std::string, std::vector<const WorkItem*>, std::less<>> requestsOfTicket;
    for (const auto& item : items) {
        if (item.kind == "mr") {
            mergeRequests.push_back(&item);
            if (hasText(item.ref)) {
                requestsOfTicket[*item.ref].push_back(&item);
            }
        }
    }

    std::vector<const WorkItem*> listed;
    for (const auto& item : items) {
        // A done ticket is never still to do, whatever else holds: Jira's search may still list it
        // until its assignee changes.
        if (item.kind == "ticket" && !isEpic(item) && !isDoneTicket(item) &&
            (detailText(item, "category") == "indeterminate" || workedOn.contains(item.key) ||
             requestsOfTicket.contains(item.key))) {
            listed.push_back(&item);
        }
    }
    // Tickets worked on come first, then the latest `since`; ties keep the order of `items`. Take
    // A, not worked on, since 5 March; B, worked on, without a date; C, worked on, since 3 March:
    // the order is C, B, A.
    std::stable_sort(listed.begin(), listed.end(), [&](const WorkItem* a, const WorkItem* b) {
        bool aWorked = workedOn.contains(a->key);
        bool bWorked = workedOn.contains(b->key);
        if (aWorked != bWorked) {
            return aWorked;
        }
        // The latest `since` first; an unknown one counts as older than any date.
        return a->since.has_value() && (!b->since.has_value() || *a->since > *b->since);
    });
    std::set<std::string, std::less<>> listedKeys;
    for (const WorkItem* ticket : listed) {
        listedKeys.insert(ticket->key);
    }

    for (const WorkItem* ticket : listed) {
        // The status may be empty here; workLine drops it.
        std::vector<std::string> phrases{ticket->status.value_or("")};
        if (auto it = requestsOfTicket.find(ticket->key); it != requestsOfTicket.end()) {
            for (const WorkItem* mr : it->second) {
                phrases.push_back(requestPhrase(*mr));
            }
        }
        addLine(plan, store::OpenWorkList::todo, LineKind::plain, ticket->key, *ticket, phrases);
    }
    for (const WorkItem* mr : mergeRequests) {
        // A request whose ticket is listed was already told on that ticket's line. It gets its own
        // line only when it has no ticket or when that ticket was not listed, being done for
        // example.
        if (!hasText(mr->ref) || !listedKeys.contains(*mr->ref)) {
            addLine(plan, store::OpenWorkList::todo, LineKind::plain, mr->ref, *mr, {requestPhrase(*mr)});
        }
    }
    for (const auto& item : items) {
        if (item.kind == "review") {
            std::string phrase = "review à faire";
            if (std::string author = detailText(item, "author"); !author.empty()) {
                phrase += " (" + author + ")";
            }
            // The phrase does not name the request, so the head has to, hence the `mergeRequest`
            // kind.
            addLine(plan, store::OpenWorkList::todo, LineKind::mergeRequest, item.ref, item, {phrase});
        }
    }

    // Requests already told in the first list are looked at again, so one request can stand in
    // both lists under the same item name.
    for (const WorkItem* mr : mergeRequests) {
        if (auto reasons = blockingReasons(*mr, now); !reasons.empty()) {
            addLine(plan, store::OpenWorkList::blockers, LineKind::mergeRequest, mr->ref, *mr, reasons);
        }
    }
    // This goes through all the items, not just the listed tickets, so a blocked epic appears here
    // although it is kept out of the first list.
    for (const auto& item : items) {
        if (item.kind == "ticket" && item.status && isBlockedStatus(*item.status)) {
            addLine(plan, store::OpenWorkList::blockers, LineKind::plain, item.key, item, {*item.status});
        }
    }
    return plan;
}

std::vector<std::string> openWorkParagraphs(const OpenWorkPlan& plan) {
    std::vector<std::string> paragraphs;
    // The first paragraph disappears when there is nothing to do, but the blockers always get
    // theirs, so the result is never empty.
    if (!plan.todo.empty()) {
        paragraphs.push_back(writtenLines("À faire :", plan.todo));
    }
    paragraphs.push_back(plan.blockers.empty() ? "Blocages : aucun"
                                               : writtenLines("Blocages :", plan.blockers));
    return paragraphs;
}

std::string joinParagraphs(const std::vector<std::string>& paragraphs) {
    std::string text;
    for (const auto& paragraph : paragraphs) {
        // The blank line depends on the text so far, not on the paragraph: an empty paragraph
        // after a filled one would still bring its separator, so callers should leave empty ones
        // out.
        text += (text.empty() ? "" : "\n\n") + paragraph;
    }
    return text;
}

std::string summaryText(std::string_view dayLabel, const DaySummary& summary,
                        const std::optional<OpenWorkPlan>& plan) {
    std::vector<std::string> paragraphs;
    // The day's part is left out when empty; with a plan the text then begins with the open work,
    // and without one it is empty.
    if (std::string dayPart = dayPartText(dayLabel, summary); !dayPart.empty()) {
        paragraphs.push_back(std::move(dayPart));
    }
    if (plan) {
        auto open = openWorkParagraphs(*plan);
        paragraphs.insert(paragraphs.end(), open.begin(), open.end());
    }
    return joinParagraphs(paragraphs);
}

}  // namespace mirelda::standup
