/*
 * Decides whether a ticket is blocked or done by comparing its lower-cased status with fixed
 * French and English lists. Blocked matches parts of a name while done needs the whole name, and a
 * ticket's category, when it has one, takes precedence over its status.
 */
#include "standup/work_statuses.h"

#include <array>

#include "standup/unicode_text.h"

namespace mirelda::standup {

namespace {

// Parts of a name, lower case. "bloqu" holds both genders and "bloquant"; "attente" holds "en attente"
// and "en attente de…".
constexpr std::array<std::string_view, 6> blockedParts = {"block",    "bloqu",   "attente",
                                                          "suspendu", "on hold", "impediment"};
// Whole names, lower case.
constexpr std::array<std::string_view, 12> doneNames = {"done",     "closed", "resolved", "terminé",
                                                        "terminée", "fermé",  "fermée",   "résolu",
                                                        "résolue",  "clos",   "close",    "clôturé"};

}  // namespace

// Only the status is lower-cased, so the entries of both lists must already be lower case to
// match.
bool isBlockedStatus(std::string_view status) {
    std::string lower = unicode::toLower(status);
    for (auto part : blockedParts) {
        if (lower.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Whole-name comparison keeps "Not done" from counting as done; it is also why outer white space
// has to be trimmed first.
bool isDoneStatus(std::string_view status) {
    std::string lower = unicode::toLower(unicode::trimWhiteSpace(status));
    for (auto name : doneNames) {
        if (lower == name) {
            return true;
        }
    }
    return false;
}

bool isDoneTicket(const store::WorkItem& ticket) {
    const nlohmann::json* category = nullptr;
    if (ticket.details.is_object()) {
        auto it = ticket.details.find("category");
        category = it == ticket.details.end() ? nullptr : &*it;
    }
    // A non-empty text category settles the answer alone, compared case-sensitively:
    // "indeterminate" gives false even when the status reads "Done". A missing, empty or non-text
    // category falls through to the status, and a ticket without a status is not done.
    if (category && category->is_string() && !category->get<std::string>().empty()) {
        return category->get<std::string>() == "done";
    }
    return ticket.status && isDoneStatus(*ticket.status);
}

}  // namespace mirelda::standup
