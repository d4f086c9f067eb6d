/*
 * Builds the French summary of one day from its events and renders it as text. Events split into
 * meetings, notes and activities; the activities are grouped by ticket, project or title, and each
 * group adds up its events in the order given. A group then becomes phrases, a topic and a line,
 * and the lines are gathered into sections by topic, where similar ones are folded. Topics rest on
 * an index of the scopes seen in the history, so that index has to be built before the summary.
 * Several steps recognise lines by their exact French phrases, so wording and logic change
 * together.
 */
#include "views/daily_summary.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <set>
#include <unordered_map>

#include "base/json_access.h"
#include "base/text.h"
#include "views/title_cleaning.h"
#include "views/unicode_text.h"

namespace mirelda::views {

using base::join;
namespace {

using store::Event;

// A push of more commits than this to a work branch is a rebase of the branch, not new work.
constexpr std::int64_t rebaseCommitCount = 20;
// Fewer like lines than this are not worth folding into one.
constexpr std::size_t foldLeast = 2;
// Applied before the project name is appended, so a finished line title can be longer than this.
constexpr std::size_t lineTitleLimit = 70;
constexpr std::size_t freeTextLimit = 160;
constexpr std::string_view reviewTopic = "Code Reviews";
constexpr std::string_view notesTopic = "Notes";
constexpr std::string_view arrow = "→";

// Pushes to these branches are counted apart from work-branch commits, because a merged request
// already accounts for them.
const std::set<std::string, std::less<>> mainBranches = {"main", "master", "develop"};

// Jira's names for changed fields, as the stand-up says them; other names are shown unchanged.
const std::map<std::string, std::string, std::less<>> fieldWords = {
    {"description", "description"}, {"summary", "titre"},       {"assignee", "assignation"},
    {"Sprint", "sprint"},           {"Fix Version", "version"}, {"IssueParentAssociation", "parent"},
    {"priority", "priorité"},       {"labels", "labels"},
};

// The linear search keeps values in the order they were first seen, which is the order the reader
// gets them in.
template <typename T>
void appendDistinct(std::vector<T>& list, const T& value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) {
        list.push_back(value);
    }
}

std::vector<std::string> distinct(const std::vector<std::string>& values) {
    std::vector<std::string> out;
    for (const auto& value : values) {
        appendDistinct(out, value);
    }
    return out;
}

// Empty parts are kept, so an empty text gives one empty part. The separator must not be empty, or
// the position would stop advancing and the loop would not end.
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

bool hasText(const std::optional<std::string>& value) {
    return value && !value->empty();
}

// The plural starts above one: 1 gives "1 commit" and 2 gives "2 commits".
std::string counted(std::int64_t n, std::string_view noun) {
    std::string out = std::to_string(n) + " " + std::string(noun);
    if (n > 1) {
        out += "s";
    }
    return out;
}

// ---- Meetings and notes ----

bool isAsciiWordByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// "daily", "standup" or "stand-up" as a whole word, in any case: the stand-up itself is not news.
bool isStandUpMeeting(std::string_view title) {
    std::string lower = base::toLowerAscii(title);
    for (std::size_t i = 0; i < lower.size(); ++i) {
        // A match may start only where the previous byte is not part of a word, so "Team daily"
        // counts and "xdaily" does not.
        if (i > 0 && isAsciiWordByte(lower[i - 1])) {
            continue;
        }
        for (std::string_view word : {"daily", "standup", "stand-up"}) {
            // The byte after the match must end the word too: "standups" is refused, "daily-sync"
            // accepted. Near the end of the title compare() sees a shorter piece, which simply
            // differs.
            if (lower.compare(i, word.size(), word) == 0 &&
                (i + word.size() == lower.size() || !isAsciiWordByte(lower[i + word.size()]))) {
                return true;
            }
        }
    }
    return false;
}

// Gives " (45 min)" for 45 minutes, " (1h05)" for 65 and " (2h)" for 120. The leading space lets
// the caller append it directly. A missing end, an end before the start or less than a full minute
// gives nothing.
std::string meetingDuration(const Event& e) {
    if (!e.endedAt) {
        return {};
    }
    auto minutes = std::chrono::duration_cast<std::chrono::minutes>(*e.endedAt - e.occurredAt).count();
    if (minutes <= 0) {
        return {};
    }
    if (minutes < 60) {
        return " (" + std::to_string(minutes) + " min)";
    }
    std::string out = " (" + std::to_string(minutes / 60) + "h";
    if (auto rest = minutes % 60; rest != 0) {
        out += (rest < 10 ? "0" : "") + std::to_string(rest);
    }
    return out + ")";
}

// White space is collapsed before the cut, so the limit is not spent on line breaks and runs of
// spaces.
std::string freeText(const std::optional<std::string>& detail) {
    return detail ? unicode::cutText(unicode::collapseWhiteSpace(*detail), freeTextLimit) : std::string();
}

// Only events of the "manual" source show their detail. The final trim removes the space that the
// duration starts with when the title is empty.
std::string meetingText(const Event& e) {
    std::string text = unicode::collapseWhiteSpace(e.title) + meetingDuration(e);
    if (e.source == "manual") {
        if (std::string detail = freeText(e.detail); !detail.empty()) {
            text += " — " + detail;
        }
    }
    return std::string(unicode::trimWhiteSpace(text));
}

// Joins title and detail as "title : detail", or takes whichever one is there. A note with a
// ticket key but no text still gets a line; one with neither is dropped.
std::optional<SummaryLine> noteLine(const Event& e) {
    std::string title = unicode::collapseWhiteSpace(e.title);
    std::string detail = freeText(e.detail);
    std::string text = title.empty() ? detail : detail.empty() ? title : title + " : " + detail;
    std::optional<std::string> key = hasText(e.ref) ? e.ref : std::nullopt;
    if (text.empty() && !key) {
        return std::nullopt;
    }
    return SummaryLine{.key = key, .text = text, .keys = {}};
}

// ---- One ticket's (or one repository's) activity of the day ----

struct RequestStates {
    bool opened = false;
    bool merged = false;
    bool closed = false;
};

// Running totals for the events that share one activityName(). `ref` and `project` are set when
// the group is created, and addEvent() fills in the rest. `commits` counts work-branch pushes,
// while `direct` counts commits on a main branch and single "commit" events.
struct TicketActivity {
    std::optional<std::string> ref;
    std::optional<std::string> project;
    std::optional<std::string> title;
    std::vector<std::string> scopes;
    bool created = false;
    std::int64_t commits = 0;
    bool rebased = false;
    // A vector of pairs instead of a map, so requests are listed in the order the day first
    // mentioned them.
    std::vector<std::pair<std::string, RequestStates>> mrs;
    std::int64_t direct = 0;
    std::vector<std::string> tags;
    std::vector<std::string> releases;
    std::int64_t comments = 0;
    // One entry per review event, even without an outcome: a non-empty list is what tells that
    // reviewing took place.
    std::vector<std::optional<std::string>> reviews;
    // The last status reached; each later transition overwrites it.
    std::optional<std::string> status;
    std::vector<std::string> fields;
};

// For these types the event's title replaces the one held so far. Events of other types supply a
// title only while the group has none.
bool setsTitle(std::string_view type) {
    return type == "issue_created" || type == "transition" || type == "update" || type == "mr_opened" ||
           type == "mr_merged" || type == "pr_opened" || type == "pr_merged";
}

// Prefers the structured `items` of the raw event and reads the detail text only when they give no
// names. "Changed: priority, labels" then yields "priority" and "labels"; without that prefix the
// whole detail is split.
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

// Puts a push into exactly one bucket, or drops it: tag, release branch, main branch, rebase or
// work commits. The order of the tests matters, as a release branch is recognised before the
// commit count is looked at.
void addPush(TicketActivity& activity, const Event& e) {
    std::string branch = store::pushBranch(e).value_or("");
    std::int64_t count = store::pushCommitCount(e);
    if (const nlohmann::json* pushData = base::presentAt(e.raw, {"push_data"})) {
        // GitLab also reports branch deletions and empty pushes as pushes.
        if (base::textAt(*pushData, {"action"}).value_or("") == "removed" || count == 0) {
            return;
        }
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
        // A push without `push_data` is not dropped for having no commit count, so it counts as at
        // least one commit.
        activity.direct += std::max<std::int64_t>(count, 1);
    } else if (count > rebaseCommitCount) {
        // With the limit at 20, a push of 25 commits marks a rebase and adds nothing to the count,
        // while a push of 20 adds 20.
        activity.rebased = true;
    } else {
        activity.commits += std::max<std::int64_t>(count, 1);
    }
}

// "mr_merged" with the title "!12 …" records "MR !12" as merged; other actions count as opened.
void addRequestEvent(TicketActivity& activity, const Event& e) {
    bool mergeRequest = e.type.starts_with("mr_");
    if (!mergeRequest && !e.type.starts_with("pr_")) {
        return;
    }
    // Both prefixes, "mr_" and "pr_", are three characters long.
    std::string_view action = std::string_view(e.type).substr(3);
    if (action.empty() || !std::all_of(action.begin(), action.end(), isAsciiWordByte)) {
        return;
    }
    std::string_view title = e.title;
    if (title.size() < 2 || (title[0] != '!' && title[0] != '#')) {
        return;
    }
    // Starts after the mark: for "!12 Fix" the loop stops at 3, so the number is the two
    // characters from position 1. A mark with no digit after it is ignored.
    std::size_t digits = 1;
    while (digits < title.size() && title[digits] >= '0' && title[digits] <= '9') {
        ++digits;
    }
    if (digits == 1) {
        return;
    }
    // The label's mark follows the event type, not the title, so one request keeps one label
    // throughout the day.
    std::string label = (mergeRequest ? "MR !" : "PR #") + std::string(title.substr(1, digits - 1));
    auto it = std::find_if(activity.mrs.begin(), activity.mrs.end(),
                           [&](const auto& m) { return m.first == label; });
    if (it == activity.mrs.end()) {
        activity.mrs.emplace_back(label, RequestStates{});
        it = std::prev(activity.mrs.end());
    }
    // The flags add up instead of replacing each other, which lets a request opened and merged the
    // same day be told as both.
    if (action == "merged") {
        it->second.merged = true;
    } else if (action == "closed") {
        it->second.closed = true;
    } else {
        it->second.opened = true;
    }
}

// Adds one event to its group. Order counts: the last title-setting event gives the title and the
// last transition the status, so events are expected oldest first.
void addEvent(TicketActivity& activity, const Event& e) {
    if (auto scope = scopeOf(e.title)) {
        activity.scopes.push_back(*scope);
    }
    if (!hasText(activity.title) || setsTitle(e.type)) {
        activity.title = e.title;
    }
    const std::string& type = e.type;
    if (type == "issue_created" || type == "issue_opened") {
        activity.created = true;
    } else if (type == "transition") {
        // Keeps what follows the last arrow: "To Do → In Progress" gives "In Progress". Without an
        // arrow the whole detail is the status, and a blank one leaves the earlier status in
        // place.
        std::string_view detail = e.detail ? std::string_view(*e.detail) : std::string_view();
        if (auto at = detail.rfind(arrow); at != std::string_view::npos) {
            detail.remove_prefix(at + arrow.size());
        }
        if (std::string_view status = unicode::trimWhiteSpace(detail); !status.empty()) {
            activity.status = std::string(status);
        }
    } else if (type == "issue_closed") {
        activity.status = "Closed";
    } else if (type == "update") {
        for (const auto& field : changedFields(e)) {
            appendDistinct(activity.fields, field);
        }
    } else if (type == "comment") {
        ++activity.comments;
    } else if (type == "review") {
        activity.reviews.push_back(e.detail);
    } else if (type == "push") {
        addPush(activity, e);
    } else if (type == "commit") {
        ++activity.direct;
    } else {
        // Types that addRequestEvent() does not recognise add nothing, but their group still
        // exists and ends up with the phrase "activité" if nothing else happened.
        addRequestEvent(activity, e);
    }
}

// ---- Phrases ----

bool isInProgress(std::string_view status) {
    return base::equalsNoCase(status, "in progress");
}

// Shared by statusPhrase() and isLeftOut(): a status added here is both worded "fermé" and able to
// hide a ticket created the same day.
bool isClosedStatus(std::string_view status) {
    return base::equalsNoCase(status, "closed") || base::equalsNoCase(status, "done") ||
           base::equalsNoCase(status, "resolved");
}

// "Deployed to PROD" becomes "déployé en prod", "Done" becomes "fermé", and a status without a
// wording of its own, such as "Blocked", becomes "passé en Blocked".
std::string statusPhrase(std::string_view status) {
    for (auto [prefix, phrase] :
         {std::pair{std::string_view("deployed to "), std::string_view("déployé en ")},
          std::pair{std::string_view("tbd to "), std::string_view("prêt pour ")}}) {
        // The status must be longer than the prefix, so one with no target after it falls through
        // to the general wording.
        if (status.size() > prefix.size() && base::startsWithNoCase(status, prefix)) {
            return std::string(phrase) + unicode::toLower(status.substr(prefix.size()));
        }
    }
    if (isClosedStatus(status)) {
        return "fermé";
    }
    if (base::equalsNoCase(status, "to do")) {
        return "remis en To Do";
    }
    return "passé en " + std::string(status);
}

std::vector<std::string> distinctOutcomes(const TicketActivity& activity) {
    std::vector<std::string> outcomes;
    for (const auto& review : activity.reviews) {
        if (hasText(review)) {
            appendDistinct(outcomes, *review);
        }
    }
    return outcomes;
}

// Comments and changed fields do not count against it: a ticket that was reviewed and commented on
// is still review work. Any status change makes it ordinary activity.
bool isReviewOnly(const TicketActivity& a) {
    return !a.reviews.empty() && !a.created && a.commits == 0 && !a.rebased && a.mrs.empty() &&
           a.direct == 0 && a.tags.empty() && a.releases.empty() && !a.status;
}

std::string commentCount(std::int64_t n) {
    return counted(n, "commentaire");
}

std::string reviewOnlyPhrase(const TicketActivity& a) {
    std::vector<std::string> words;
    // Different outcomes can share a word, since everything but "approved" and "changes_requested"
    // reads "commentée"; hence the second removal of duplicates.
    for (const auto& outcome : distinctOutcomes(a)) {
        appendDistinct(words, std::string(outcome == "approved"            ? "approuvée"
                                          : outcome == "changes_requested" ? "changements demandés"
                                                                           : "commentée"));
    }
    std::string phrase = join(words, ", ");
    if (a.comments != 0) {
        phrase += " (" + commentCount(a.comments) + ")";
    }
    // Without an outcome but with two comments the phrase is " (2 commentaires)", and the trim
    // removes its leading space.
    phrase = std::string(unicode::trimWhiteSpace(phrase));
    // Reviews that carry no outcome still say what the work was.
    return phrase.empty() ? "review" : phrase;
}

// Lists what happened in a fixed order, from creation to final status. isLeftOut(), foldLines()
// and updatedFields() match "ticket créé", "fermé" and "mis à jour (…)" literally, so rewording
// one of them here means changing it there too.
std::vector<std::string> activityPhrases(const TicketActivity& a) {
    std::vector<std::string> phrases;
    if (a.created) {
        phrases.emplace_back("ticket créé");
    }
    // Starting work is told near the front, while any other status closes the list.
    if (a.status && isInProgress(*a.status)) {
        phrases.emplace_back("démarré");
    }
    // A rebase is mentioned only when no commits were counted.
    if (a.commits != 0) {
        phrases.push_back(counted(a.commits, "commit"));
    } else if (a.rebased) {
        phrases.emplace_back("branche rebasée");
    }
    bool anyMerged = false;
    for (const auto& [label, states] : a.mrs) {
        anyMerged = anyMerged || states.merged;
        // Merged wins over closed, and closed over opened: a request both opened and closed that
        // day reads "fermée".
        phrases.push_back(label + (states.opened && states.merged ? " ouverte et mergée"
                                   : states.merged                ? " mergée"
                                   : states.closed                ? " fermée"
                                                                  : " ouverte"));
    }
    // Commits on the main branch are what the merged request brought there: no news of their own.
    if (a.direct != 0 && !anyMerged) {
        phrases.push_back(counted(a.direct, "commit") + " sur la branche principale");
    }
    // A tag hides the release branches: the delivery is the stronger news. Repeated pushes of one
    // tag or branch are named once.
    if (!a.tags.empty()) {
        phrases.push_back("livré en " + join(distinct(a.tags), ", "));
    } else if (!a.releases.empty()) {
        phrases.push_back("reporté sur " + join(distinct(a.releases), ", "));
    }
    for (const auto& outcome : distinctOutcomes(a)) {
        appendDistinct(phrases, std::string(outcome == "approved"            ? "review : approuvée"
                                            : outcome == "changes_requested" ? "review : changements demandés"
                                                                             : "review"));
    }
    if (a.comments != 0) {
        phrases.push_back(commentCount(a.comments));
    }
    if (a.status && !isInProgress(*a.status)) {
        phrases.push_back(statusPhrase(*a.status));
    }
    // Changed fields are a last resort, shown only when nothing else was said. Names found in
    // `fieldWords` are translated, so "summary" and "priority" give "mis à jour (titre,
    // priorité)".
    if (phrases.empty() && !a.fields.empty()) {
        std::vector<std::string> words;
        for (const auto& field : a.fields) {
            auto it = fieldWords.find(field);
            words.push_back(it != fieldWords.end() ? it->second : field);
        }
        phrases.push_back("mis à jour (" + join(words, ", ") + ")");
    }
    if (phrases.empty()) {
        phrases.emplace_back("activité");
    }
    return phrases;
}

// A ticket opened and closed the same day with nothing else done on it is not worth a line.
bool isLeftOut(const TicketActivity& a, const std::vector<std::string>& phrases) {
    // The exact comparison does the work: a commit, a request or a comment would add a phrase, and
    // the line would stay.
    return a.created && a.status && isClosedStatus(*a.status) &&
           phrases == std::vector<std::string>{"ticket créé", "fermé"};
}

// ---- Topics ----

// The distinct scopes of the history with what rule 4 compares, computed once per summary.
struct KnownScope {
    std::string scope;
    // Compared with a title lower-cased the same way, which makes the search ignore case.
    std::string lower;
    // Counted in code points, so accented letters do not make a scope look longer when the longest
    // match is chosen.
    std::size_t length = 0;
};

std::vector<KnownScope> knownScopes(const ScopeIndex& index) {
    std::vector<KnownScope> out;
    for (const auto& scope : index.scopes) {
        out.push_back({scope, unicode::toLower(scope), base::codePointCount(scope)});
    }
    return out;
}

// `chars` must come from this same `text`, in ascending offsets, because matches found by byte
// offset are mapped back to characters by binary search. In "rapid api" the "api" at offset 1 is
// refused for the letter before it, and the one at 6 is accepted.
bool containsWord(std::string_view text, const std::vector<unicode::Character>& chars,
                  std::string_view word) {
    if (word.empty()) {
        return false;
    }
    auto charAt = [&](std::size_t offset) {
        return std::lower_bound(
            chars.begin(), chars.end(), offset,
            [](const unicode::Character& c, std::size_t value) { return c.offset < value; });
    };
    // Goes on one byte after a refused match, so a later or overlapping one is still found.
    for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        auto first = charAt(at);
        auto after = charAt(at + word.size());
        // A hit that does not begin on a character boundary is not a word.
        if (first == chars.end() || first->offset != at) {
            continue;
        }
        bool freeBefore = first == chars.begin() || !unicode::isWordCharacter(std::prev(first)->codePoint);
        bool freeAfter = after == chars.end() || !unicode::isWordCharacter(after->codePoint);
        if (freeBefore && freeAfter) {
            return true;
        }
    }
    return false;
}

// The list must not be empty, since the maximum is dereferenced unchecked; topicOf() tests this
// first.
std::string mostFrequent(const std::vector<std::string>& scopes) {
    std::vector<std::pair<std::string, int>> counts;
    for (const auto& scope : scopes) {
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == scope; });
        if (it == counts.end()) {
            counts.emplace_back(scope, 1);
        } else {
            ++it->second;
        }
    }
    // max_element keeps the first of equal counts: ties go to the scope seen first.
    return std::max_element(counts.begin(), counts.end(),
                            [](const auto& a, const auto& b) { return a.second < b.second; })
        ->first;
}

// Tries four sources and stops at the first answer: scopes in the day's own titles, the ticket's
// scope in the history, the scope of tickets whose titles start alike, and finally a known scope
// named in the title. With none of them the line goes to the untitled group.
std::optional<std::string> topicOf(const TicketActivity& a, std::string_view cleanedTitle,
                                   const ScopeIndex& index, const std::vector<KnownScope>& known) {
    if (!a.scopes.empty()) {
        return mostFrequent(a.scopes);
    }
    if (a.ref) {
        if (auto it = index.byRef.find(*a.ref); it != index.byRef.end()) {
            return it->second;
        }
    }
    // The title needs a fourth word, so the three-word prefix is never the whole title.
    // buildScopeIndex() makes its keys by the same rule, and the two must stay in step.
    if (auto words = unicode::splitWords(cleanedTitle); words.size() > 3) {
        std::string prefix = unicode::toLower(std::string(words[0]) + " " + std::string(words[1]) + " " +
                                              std::string(words[2]));
        if (auto it = index.byPrefix.find(prefix); it != index.byPrefix.end()) {
            // A prefix whose tickets had different scopes is ambiguous and decides nothing.
            if (auto scopes = distinct(it->second); scopes.size() == 1) {
                return scopes.front();
            }
        }
    }
    std::string lowerTitle = unicode::toLower(cleanedTitle);
    std::vector<unicode::Character> chars = unicode::characters(lowerTitle);
    const KnownScope* best = nullptr;
    for (const auto& candidate : known) {
        // The longest scope wins as the most specific. Testing the length first spares the text
        // search for candidates that could not win, and of two equally long scopes the earlier one
        // stays.
        if ((!best || candidate.length > best->length) && containsWord(lowerTitle, chars, candidate.lower)) {
            best = &candidate;
        }
    }
    return best ? std::optional(best->scope) : std::nullopt;
}

// ---- Lines, sections and folds ----

struct ActivityLine {
    std::optional<std::string> ref;
    std::string title;
    std::vector<std::string> phrases;
    std::optional<std::string> topic;
};

// The cached tracker title is preferred to the title carried by the day's events.
std::string ticketTitle(const TicketActivity& a, const store::TicketTitleMap& titles) {
    if (a.ref) {
        if (auto it = titles.find(*a.ref); it != titles.end() && it->second) {
            return cleanTitle(*it->second);
        }
    }
    return cleanTitle(a.title.value_or(""));
}

std::string lineTitle(const TicketActivity& a, std::string_view cleaned) {
    std::string title = unicode::cutText(cleaned, lineTitleLimit);
    if (!a.ref && hasText(a.project)) {
        std::string_view project = *a.project;
        // "grp/app" appends " (app)". Without a slash rfind() gives npos, and adding 1 wraps it to
        // 0, so the whole project name is used.
        title += " (" + std::string(project.substr(project.rfind('/') + 1)) + ")";
    }
    return std::string(unicode::trimWhiteSpace(title));
}

std::string lineText(std::string_view title, std::string_view phrases) {
    if (title.empty()) {
        return std::string(phrases);
    }
    if (phrases.empty()) {
        return std::string(title);
    }
    return std::string(title) + " : " + std::string(phrases);
}

// What a merged line lists for one ticket: its title, or its key when it has none.
std::string foldedTitle(const ActivityLine& line) {
    return line.title.empty() ? line.ref.value_or("") : line.title;
}

// Joins several tickets into one line and quotes the words their titles start with. "Ajouter
// export PDF clients" and "Ajouter export PDF factures" share three words, giving "« Ajouter
// export PDF … » : clients, factures" after the label.
SummaryLine mergedLine(std::string_view label, const std::vector<const ActivityLine*>& lines) {
    std::vector<std::vector<std::string_view>> words;
    std::vector<std::string> titles;
    for (const ActivityLine* line : lines) {
        titles.push_back(foldedTitle(*line));
    }
    // The words are views into `titles`, so splitting waits until that vector has stopped growing;
    // a reallocation would leave them dangling.
    for (const auto& title : titles) {
        words.push_back(unicode::splitWords(title));
    }
    std::size_t shared = 0;
    auto everyKeepsOneMore = [&](std::size_t n) {
        return std::all_of(words.begin(), words.end(), [&](const auto& w) { return w.size() > n; });
    };
    // Asking for more than shared + 1 words makes w[shared] valid and leaves each title at least
    // one word of its own, so no entry in the list is blank.
    while (everyKeepsOneMore(shared + 1) && std::all_of(words.begin(), words.end(), [&](const auto& w) {
               return unicode::equalsIgnoringCase(w[shared], words.front()[shared]);
           })) {
        ++shared;
    }
    SummaryLine merged;
    // One common word says too little to be quoted, so the titles are then listed in full.
    if (shared >= 2) {
        std::vector<std::string> head(words.front().begin(),
                                      words.front().begin() + static_cast<long>(shared));
        std::vector<std::string> rests;
        for (const auto& w : words) {
            rests.push_back(
                join(std::vector<std::string>(w.begin() + static_cast<long>(shared), w.end()), " "));
        }
        merged.text = std::string(label) + " « " + join(head, " ") + " … » : " + join(rests, ", ");
    } else {
        merged.text = std::string(label) + " : " + join(titles, ", ");
    }
    // Keys follow the same order as the titles, so the reader can pair them.
    for (const ActivityLine* line : lines) {
        merged.keys.push_back(line->ref.value_or(""));
    }
    return merged;
}

// Reads the field words back from between the first "(" and the last ")" of each phrase: "mis à
// jour (titre, sprint)" gives "titre" and "sprint". A word shared by several tickets is listed
// once.
std::vector<std::string> updatedFields(const std::vector<const ActivityLine*>& lines) {
    std::vector<std::string> fields;
    for (const ActivityLine* line : lines) {
        const std::string& phrase = line->phrases.front();
        auto open = phrase.find('(');
        auto close = phrase.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) {
            continue;
        }
        for (const auto& field : splitAt(std::string_view(phrase).substr(open + 1, close - open - 1), ", ")) {
            appendDistinct(fields, field);
        }
    }
    return fields;
}

// Folds tickets that were merely created, and those merely updated, into one line each; the merged
// line takes the place of the first ticket of its kind. A line without a ticket key is not folded,
// and neither is a kind with a single line.
std::vector<SummaryLine> foldLines(const std::vector<ActivityLine>& lines) {
    auto isCreated = [](const ActivityLine& l) {
        return l.ref && l.phrases == std::vector<std::string>{"ticket créé"};
    };
    auto isUpdated = [](const ActivityLine& l) {
        return l.ref && l.phrases.size() == 1 && l.phrases.front().starts_with("mis à jour");
    };
    // These point into `lines`, which stays unchanged for the whole function.
    std::vector<const ActivityLine*> created;
    std::vector<const ActivityLine*> updated;
    for (const auto& line : lines) {
        if (isCreated(line)) {
            created.push_back(&line);
        } else if (isUpdated(line)) {
            updated.push_back(&line);
        }
    }
    bool foldCreated = created.size() >= foldLeast;
    bool foldUpdated = updated.size() >= foldLeast;
    std::vector<SummaryLine> out;
    for (const auto& line : lines) {
        if (foldCreated && isCreated(line)) {
            // Compared by address: the first line of the kind emits the merged line, and the
            // others are skipped because it already covers them.
            if (&line == created.front()) {
                out.push_back(
                    mergedLine("Création de " + std::to_string(created.size()) + " tickets", created));
            }
        } else if (foldUpdated && isUpdated(line)) {
            if (&line == updated.front()) {
                out.push_back(mergedLine("Mise à jour de " + std::to_string(updated.size()) + " tickets (" +
                                             join(updatedFields(updated), ", ") + ")",
                                         updated));
            }
        } else {
            out.push_back(
                {.key = line.ref, .text = lineText(line.title, join(line.phrases, ", ")), .keys = {}});
        }
    }
    return out;
}

// Ordinary topics come first, then code reviews, then the lines without a topic.
int topicRank(const std::optional<std::string>& topic) {
    if (!topic) {
        return 2;
    }
    return unicode::equalsIgnoringCase(*topic, reviewTopic) ? 1 : 0;
}

// Groups lines by topic, ignoring case; the heading keeps the spelling of the first line seen.
// Groups are then ordered, and folding comes last.
std::vector<SummarySection> sectionsOf(const std::vector<ActivityLine>& lines) {
    struct Group {
        std::optional<std::string> topic;
        std::vector<ActivityLine> lines;
    };
    std::vector<Group> groups;
    std::unordered_map<std::string, std::size_t> groupOfTopic;
    std::optional<std::size_t> untitledGroup;
    for (const auto& line : lines) {
        std::optional<std::size_t>* slot = nullptr;
        std::optional<std::size_t> found;
        if (line.topic) {
            // Records the index the new group is about to get, so the group has to be appended
            // before the next line is handled.
            auto [it, fresh] = groupOfTopic.try_emplace(unicode::toLower(*line.topic), groups.size());
            if (!fresh) {
                found = it->second;
            }
        } else {
            slot = &untitledGroup;
            found = untitledGroup;
        }
        if (!found) {
            groups.push_back({line.topic, {}});
            found = groups.size() - 1;
            if (slot) {
                *slot = found;
            }
        }
        groups[*found].lines.push_back(line);
    }
    // Sorting breaks the stored indexes, so it waits until every line is placed. Groups with the
    // same rank and size stay in order of appearance.
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
        int rankA = topicRank(a.topic);
        int rankB = topicRank(b.topic);
        // Sizes are taken before folding: a topic with five created tickets counts as five lines
        // even though it will show one.
        return rankA != rankB ? rankA < rankB : a.lines.size() > b.lines.size();
    });
    std::vector<SummarySection> sections;
    for (const auto& group : groups) {
        sections.push_back({group.topic, foldLines(group.lines)});
    }
    return sections;
}

// Names the group an event belongs to. Events with a ticket key meet whatever their source, while
// projects and titles stay separate per source. The leading word and the separator character keep
// a ticket and a project with the same name apart.
std::string activityName(const Event& e) {
    if (hasText(e.ref)) {
        return "ticket\x1f" + *e.ref;
    }
    if (hasText(e.project)) {
        return "project\x1f" + e.source + "\x1f" + *e.project;
    }
    return "title\x1f" + e.source + "\x1f" + e.title;
}

}  // namespace

// Finds the scope each ticket last had in the history, in row order, then lists the distinct
// scopes and links three-word title beginnings to them. Rows without a ticket key, or whose title
// yields no scope, are skipped.
ScopeIndex buildScopeIndex(const std::vector<SummaryHistoryRow>& history,
                           const store::TicketTitleMap& titles) {
    // The history holds every code event of every day: keep views into it and title-case each
    // distinct scope text once.
    std::vector<std::pair<std::string_view, std::string_view>> lastScopeText;
    std::unordered_map<std::string_view, std::size_t> positionOfRef;
    for (const auto& row : history) {
        if (row.ref.empty()) {
            continue;
        }
        if (auto text = scopeTextOf(row.title)) {
            auto [it, fresh] = positionOfRef.try_emplace(row.ref, lastScopeText.size());
            if (fresh) {
                lastScopeText.emplace_back(row.ref, *text);
            } else {
                // A later row replaces the scope, but the ticket keeps the place of its first
                // appearance.
                lastScopeText[it->second].second = *text;
            }
        }
    }
    ScopeIndex index;
    std::unordered_map<std::string_view, std::string> scopeOfText;
    std::set<std::string, std::less<>> distinctScopes;
    index.refOrder.reserve(lastScopeText.size());
    for (const auto& [ref, text] : lastScopeText) {
        auto [it, fresh] = scopeOfText.try_emplace(text);
        if (fresh) {
            it->second = titleCase(unicode::toLower(text));
        }
        index.byRef.emplace(std::string(ref), it->second);
        index.refOrder.emplace_back(ref);
        // Compared after title-casing, so spellings that differ only in case give one scope.
        if (distinctScopes.insert(it->second).second) {
            index.scopes.push_back(it->second);
        }
    }
    // Only tickets with a cached title contribute. "Export PDF des factures" files its scope under
    // "export pdf des", and repeated scopes are kept, as topicOf() removes duplicates itself.
    for (const auto& ref : index.refOrder) {
        auto title = titles.find(ref);
        if (title == titles.end() || !title->second) {
            continue;
        }
        std::string cleaned = cleanTitle(*title->second);
        if (auto words = unicode::splitWords(cleaned); words.size() > 3) {
            std::string prefix = unicode::toLower(std::string(words[0]) + " " + std::string(words[1]) + " " +
                                                  std::string(words[2]));
            // The lookup needs no check: every key in `refOrder` was put into `byRef` by the loop
            // above.
            index.byPrefix[prefix].push_back(index.byRef.find(ref)->second);
        }
    }
    return index;
}

// Builds the index for this one call. To summarise several days against the same history, build it
// once and use the overload that takes it.
DaySummary buildDaySummary(const std::vector<Event>& events, const store::TicketTitleMap& titles,
                           const std::vector<SummaryHistoryRow>& history) {
    return buildDaySummary(events, titles, buildScopeIndex(history, titles));
}

DaySummary buildDaySummary(const std::vector<Event>& events, const store::TicketTitleMap& titles,
                           const ScopeIndex& scopes) {
    DaySummary summary;
    std::vector<SummaryLine> notes;
    std::vector<TicketActivity> activities;
    std::unordered_map<std::string, std::size_t> activityOfName;
    for (const auto& e : events) {
        if (e.type == "meeting") {
            if (!isStandUpMeeting(e.title)) {
                if (std::string text = meetingText(e); !text.empty()) {
                    summary.meetings.push_back(std::move(text));
                }
            }
        } else if (e.type == "note") {
            if (auto line = noteLine(e)) {
                notes.push_back(std::move(*line));
            }
        } else {
            // Groups are found by index, not by pointer, because `activities` may move its
            // elements as it grows.
            auto [it, fresh] = activityOfName.try_emplace(activityName(e), activities.size());
            if (fresh) {
                TicketActivity& activity = activities.emplace_back();
                activity.ref = hasText(e.ref) ? e.ref : std::nullopt;
                activity.project = hasText(e.project) ? e.project : std::nullopt;
            }
            addEvent(activities[it->second], e);
        }
    }

    std::vector<KnownScope> known = knownScopes(scopes);
    std::vector<ActivityLine> lines;
    for (const auto& activity : activities) {
        // The topic is sought in the full cleaned title; the shortened one is for display only.
        std::string cleaned = ticketTitle(activity, titles);
        ActivityLine line{
            .ref = activity.ref, .title = lineTitle(activity, cleaned), .phrases = {}, .topic = {}};
        // Review work is filed under its own topic even when the ticket has a scope.
        if (isReviewOnly(activity)) {
            line.phrases = {reviewOnlyPhrase(activity)};
            line.topic = std::string(reviewTopic);
        } else {
            line.phrases = activityPhrases(activity);
            if (isLeftOut(activity, line.phrases)) {
                continue;
            }
            line.topic = topicOf(activity, cleaned, scopes, known);
        }
        lines.push_back(std::move(line));
    }
    summary.sections = sectionsOf(lines);
    // Added after the sorting, so notes stay below the other sections, in event order and
    // unfolded.
    if (!notes.empty()) {
        summary.sections.push_back({std::string(notesTopic), std::move(notes)});
    }
    return summary;
}

// A single ticket's key comes first, as in "QWTR-12 Export : 2 commits"; a merged line has its
// keys in parentheses at the end. The trim covers a key with no text after it.
std::string summaryLineText(const SummaryLine& line) {
    std::string out;
    if (line.key) {
        out = *line.key + " ";
    }
    out += line.text;
    if (!line.keys.empty()) {
        out += " (" + join(line.keys, ", ") + ")";
    }
    return std::string(unicode::trimWhiteSpace(out));
}

// Returns an empty text, without the day label, when the day has neither sections nor meetings.
std::string dayPartText(std::string_view dayLabel, const DaySummary& summary) {
    std::vector<std::string> lines;
    for (const auto& section : summary.sections) {
        // A section with one line is written on a single row, "- topic · line"; larger ones get a
        // heading row and indented lines below it.
        if (section.lines.size() == 1) {
            std::string head = section.topic ? "- " + *section.topic + " · " : "- ";
            lines.push_back(head + summaryLineText(section.lines.front()));
            continue;
        }
        lines.push_back(section.topic.value_or(std::string(untitledTopic)));
        for (const auto& line : section.lines) {
            lines.push_back("  - " + summaryLineText(line));
        }
    }
    if (!summary.meetings.empty()) {
        lines.push_back("- Réunions : " + join(summary.meetings, ", "));
    }
    if (lines.empty()) {
        return {};
    }
    return std::string(dayLabel) + " :\n" + join(lines, "\n");
}

}  // namespace mirelda::views
