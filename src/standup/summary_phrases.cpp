/*
 * Turns a ticket's gathered activity into an ordered list of phrases, then writes those phrases in
 * French. The two steps are separate: activityPhrases decides what is worth saying and in which
 * order, while phraseText only words one phrase and drops nothing. Review-only work takes another
 * way in, reviewsGivenPhrase, which packs its outcomes and comments into a single phrase.
 * isOpenedAndClosed reads the list between the two steps and relies on the order activityPhrases
 * gives it.
 */
#include "standup/summary_phrases.h"

#include <algorithm>
#include <map>

#include "base/text.h"
#include "standup/unicode_text.h"

namespace mirelda::standup {
namespace {

// Jira's names for changed fields, as the stand-up says them.
const std::map<std::string, std::string, std::less<>> fieldWords = {
    {"description", "description"}, {"summary", "titre"},       {"assignee", "assignation"},
    {"Sprint", "sprint"},           {"Fix Version", "version"}, {"IssueParentAssociation", "parent"},
    {"priority", "priorité"},       {"labels", "labels"},
};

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

// The plural "s" goes at the very end, so `noun` must be a single regular word: 1 gives "1
// commit", 3 give "3 commits". Longer wording is added by the caller.
std::string counted(std::int64_t n, std::string_view noun) {
    std::string out = std::to_string(n) + " " + std::string(noun);
    if (n > 1) {
        out += "s";
    }
    return out;
}

// Any text other than the two known outcomes falls under `other`, so a new outcome from a source
// is still told as a plain review.
ReviewOutcome outcomeOf(std::string_view outcome) {
    if (outcome == "approved") {
        return ReviewOutcome::approved;
    }
    return outcome == "changes_requested" ? ReviewOutcome::changesRequested : ReviewOutcome::other;
}

// Distinct outcomes in first-seen order; reviews that name none do not count. Every outcome other
// than approval and requested changes reads the same, so it is said once.
std::vector<ReviewOutcome> reviewOutcomes(const TicketActivity& a) {
    std::vector<ReviewOutcome> outcomes;
    for (const auto& review : a.reviews) {
        if (review && !review->empty()) {
            appendDistinct(outcomes, outcomeOf(*review));
        }
    }
    return outcomes;
}

// "Deployed to Staging" becomes "déployé en staging" and "TBD to Prod" becomes "prêt pour prod". A
// status that is only the prefix has no target to name and falls through to the last return, which
// keeps the tracker's own spelling.
std::string statusText(std::string_view status) {
    for (auto [prefix, phrase] :
         {std::pair{std::string_view("deployed to "), std::string_view("déployé en ")},
          std::pair{std::string_view("tbd to "), std::string_view("prêt pour ")}}) {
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

// Merged outranks closed, and closed outranks opened: a request opened and closed the same day
// reads only " fermée". The last case also covers a request with no state set.
std::string requestText(const RequestProgress& request) {
    const RequestStates& s = request.states;
    return request.label + (s.opened && s.merged ? " ouverte et mergée"
                            : s.merged           ? " mergée"
                            : s.closed           ? " fermée"
                                                 : " ouverte");
}

// An approval with two comments gives "approuvée (2 commentaires)". Without outcomes the phrase
// starts with the space before the bracket, which is why it is trimmed.
std::string reviewsGivenText(const ReviewsGiven& given) {
    std::vector<std::string> words;
    for (ReviewOutcome outcome : given.outcomes) {
        words.emplace_back(outcome == ReviewOutcome::approved           ? "approuvée"
                           : outcome == ReviewOutcome::changesRequested ? "changements demandés"
                                                                        : "commentée");
    }
    std::string phrase = base::join(words, ", ");
    if (given.comments != 0) {
        phrase += " (" + counted(given.comments, "commentaire") + ")";
    }
    phrase = std::string(unicode::trimWhiteSpace(phrase));
    // Reviews that carry no outcome still say what the work was.
    return phrase.empty() ? "review" : phrase;
}

// One overload per phrase, for std::visit.
template <typename... Writers>
struct Overloaded : Writers... {
    using Writers::operator()...;
};
// Lets Overloaded{...} deduce its template arguments from the lambdas it is given.
template <typename... Writers>
Overloaded(Writers...) -> Overloaded<Writers...>;

}  // namespace

// Builds the list in the order of the work: creation and start first, then code, delivery, reviews
// and comments, and the status reached last. A ticket created, given 3 commits and moved to Review
// reads "ticket créé, 3 commits, passé en Review".
std::vector<Phrase> activityPhrases(const TicketActivity& a) {
    std::vector<Phrase> phrases;
    if (a.created) {
        phrases.emplace_back(TicketCreated{});
    }
    // An activity keeps one status, so it is told either here as a start or near the end as a
    // status reached, never both.
    if (a.status && isInProgress(*a.status)) {
        phrases.emplace_back(WorkStarted{});
    }
    if (a.commits != 0) {
        // A rebase is told only when no commits were counted: beside real work it adds nothing.
        phrases.emplace_back(CommitsPushed{a.commits});
    } else if (a.rebased) {
        phrases.emplace_back(BranchRebased{});
    }
    // Set by the loop and read just after it, so the requests have to be gone through before the
    // main branch commits are considered.
    bool anyMerged = false;
    for (const auto& [label, states] : a.mrs) {
        anyMerged = anyMerged || states.merged;
        phrases.emplace_back(RequestProgress{label, states});
    }
    // Commits on the main branch are what the merged request brought there: no news of their own.
    if (a.direct != 0 && !anyMerged) {
        phrases.emplace_back(MainBranchCommits{a.direct});
    }
    // A tag outranks a release branch: once something is delivered, having been carried over to a
    // release is not told. Repeated pushes of one tag or branch are named once.
    if (!a.tags.empty()) {
        phrases.emplace_back(Delivered{distinct(a.tags)});
    } else if (!a.releases.empty()) {
        phrases.emplace_back(CarriedOver{distinct(a.releases)});
    }
    for (ReviewOutcome outcome : reviewOutcomes(a)) {
        phrases.emplace_back(Reviewed{outcome});
    }
    if (a.comments != 0) {
        phrases.emplace_back(Commented{a.comments});
    }
    if (a.status && !isInProgress(*a.status)) {
        phrases.emplace_back(StatusReached{*a.status});
    }
    // Changed fields are told only when nothing else is: a ticket with one comment and a new
    // priority reads "1 commentaire". This test must stay after all the phrases above.
    if (phrases.empty() && !a.fields.empty()) {
        phrases.emplace_back(FieldsUpdated{a.fields});
    }
    // Keeps the list from being empty, so that a line always has something to say, for instance
    // when the only event was of a type that records nothing.
    if (phrases.empty()) {
        phrases.emplace_back(SomeActivity{});
    }
    return phrases;
}

// Outcomes and comments are all it carries; changed fields, which isReviewOnly does not look at,
// are left out.
Phrase reviewsGivenPhrase(const TicketActivity& a) {
    return ReviewsGiven{reviewOutcomes(a), a.comments};
}

// Two phrases, creation first and a closed status second, prove that activityPhrases found nothing
// to say in between. Changed fields do not show here, since they are dropped as soon as another
// phrase exists.
bool isOpenedAndClosed(const std::vector<Phrase>& phrases) {
    if (phrases.size() != 2 || !std::holds_alternative<TicketCreated>(phrases[0])) {
        return false;
    }
    const auto* status = std::get_if<StatusReached>(&phrases[1]);
    return status && isClosedStatus(status->status);
}

std::string fieldWord(std::string_view field) {
    // The lookup is case-sensitive, as the map's keys are spelt the way Jira spells them.
    auto it = fieldWords.find(field);
    return it != fieldWords.end() ? it->second : std::string(field);
}

// Each alternative of Phrase needs a lambda here, or std::visit does not compile. Those that
// return a literal state std::string as their type because all the lambdas must return the same
// one.
std::string phraseText(const Phrase& phrase) {
    return std::visit(
        Overloaded{
            [](const TicketCreated&) -> std::string { return "ticket créé"; },
            [](const WorkStarted&) -> std::string { return "démarré"; },
            [](const CommitsPushed& p) { return counted(p.count, "commit"); },
            [](const BranchRebased&) -> std::string { return "branche rebasée"; },
            [](const RequestProgress& p) { return requestText(p); },
            [](const MainBranchCommits& p) {
                return counted(p.count, "commit") + " sur la branche principale";
            },
            [](const Delivered& p) { return "livré en " + base::join(p.tags, ", "); },
            [](const CarriedOver& p) { return "reporté sur " + base::join(p.releaseBranches, ", "); },
            [](const Reviewed& p) -> std::string {
                // Here the outcome follows the word "review", since the phrase stands among others
                // about the same ticket; reviewsGivenText writes the outcome alone.
                return p.outcome == ReviewOutcome::approved           ? "review : approuvée"
                       : p.outcome == ReviewOutcome::changesRequested ? "review : changements demandés"
                                                                      : "review";
            },
            [](const Commented& p) { return counted(p.count, "commentaire"); },
            [](const StatusReached& p) { return statusText(p.status); },
            [](const FieldsUpdated& p) {
                std::vector<std::string> words;
                for (const auto& field : p.fields) {
                    words.push_back(fieldWord(field));
                }
                return "mis à jour (" + base::join(words, ", ") + ")";
            },
            [](const SomeActivity&) -> std::string { return "activité"; },
            [](const ReviewsGiven& p) { return reviewsGivenText(p); },
        },
        phrase);
}

std::string phrasesText(const std::vector<Phrase>& phrases) {
    std::vector<std::string> texts;
    texts.reserve(phrases.size());
    for (const auto& phrase : phrases) {
        texts.push_back(phraseText(phrase));
    }
    return base::join(texts, ", ");
}

}  // namespace mirelda::standup
