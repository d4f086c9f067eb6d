#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "standup/ticket_activity.h"

// What the stand-up says about one activity, kept as facts until the line is written: the summary
// folds and leaves out lines by looking at these, and writes the French words only at the end.
namespace mirelda::standup {

enum class ReviewOutcome { approved, changesRequested, other };

struct TicketCreated {
    bool operator==(const TicketCreated&) const = default;
};
struct WorkStarted {
    bool operator==(const WorkStarted&) const = default;
};
struct CommitsPushed {
    std::int64_t count = 0;
    bool operator==(const CommitsPushed&) const = default;
};
struct BranchRebased {
    bool operator==(const BranchRebased&) const = default;
};
struct RequestProgress {
    std::string label;  // "MR !12", "PR #7"
    RequestStates states;
    bool operator==(const RequestProgress&) const = default;
};
struct MainBranchCommits {
    std::int64_t count = 0;
    bool operator==(const MainBranchCommits&) const = default;
};
struct Delivered {
    std::vector<std::string> tags;  // distinct
    bool operator==(const Delivered&) const = default;
};
struct CarriedOver {
    std::vector<std::string> releaseBranches;  // distinct
    bool operator==(const CarriedOver&) const = default;
};
struct Reviewed {
    ReviewOutcome outcome = ReviewOutcome::other;
    bool operator==(const Reviewed&) const = default;
};
struct Commented {
    std::int64_t count = 0;
    bool operator==(const Commented&) const = default;
};
struct StatusReached {
    std::string status;  // as the tracker names it
    bool operator==(const StatusReached&) const = default;
};
struct FieldsUpdated {
    std::vector<std::string> fields;  // as the tracker names them
    bool operator==(const FieldsUpdated&) const = default;
};
struct SomeActivity {
    bool operator==(const SomeActivity&) const = default;
};
// The single phrase of review-only work.
struct ReviewsGiven {
    std::vector<ReviewOutcome> outcomes;  // distinct, first seen first
    std::int64_t comments = 0;
    bool operator==(const ReviewsGiven&) const = default;
};

using Phrase = std::variant<TicketCreated, WorkStarted, CommitsPushed, BranchRebased, RequestProgress,
                            MainBranchCommits, Delivered, CarriedOver, Reviewed, Commented, StatusReached,
                            FieldsUpdated, SomeActivity, ReviewsGiven>;

// The phrases of an activity in the order the stand-up says them; never empty.
std::vector<Phrase> activityPhrases(const TicketActivity& a);
// The one phrase of review-only work (see isReviewOnly).
Phrase reviewsGivenPhrase(const TicketActivity& a);

// A ticket opened and closed the same day with nothing else done on it.
bool isOpenedAndClosed(const std::vector<Phrase>& phrases);

// The phrase as the stand-up writes it: "3 commits", "MR !12 ouverte et mergée", "passé en Review".
std::string phraseText(const Phrase& phrase);
std::string phrasesText(const std::vector<Phrase>& phrases);  // joined by ", "

// A Jira field name as the stand-up says it: "summary" is "titre"; unknown names stay as they are.
std::string fieldWord(std::string_view field);

}  // namespace mirelda::standup
