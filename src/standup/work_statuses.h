#pragma once

#include <string_view>

#include "store/work_item.h"

// What a tracker's status says about a ticket, in English or in French: Jira sites name their statuses
// in the site's language ("Blocked", "Bloqué", "En attente"; "Done", "Terminé", "Fermé").
namespace mirelda::standup {

// A status that stops the work: "Blocked", "Bloqué", "Bloquée", "En attente", "Suspendu", "On hold",
// "Impediment", in any case and inside a longer name ("Blocked by vendor", "En attente client").
bool isBlockedStatus(std::string_view status);

// A status that ends the work: "Done", "Closed", "Resolved", "Terminé", "Fermé", "Résolu", "Clos",
// in any case, either gender.
bool isDoneStatus(std::string_view status);

// A ticket the tracker counts as done: its status category is "done" (Jira's key, whatever the
// status is called), or, without a category, its status says so.
bool isDoneTicket(const store::WorkItem& ticket);

}  // namespace mirelda::standup
