#pragma once

#include <string>

#include "app/bridge.h"
#include "app/pages/day_page_operations.h"

namespace mirelda::app {

// What the manual-entry dialog asks of the program:
// - "manual.open" {day?}: {form, today, start}: the form, today in the configured zone (the latest
//   day allowed), and the start proposed for a new entry on `day` (today when absent);
// - "manual.save" {id?, kind, title, text?, date, start, end?}: adds the entry, or updates the manual
//   event `id`: {id} for an added entry, {changed} for an update (false when the event is gone), or
//   {errors: [{field, message}...]} when the entry is refused, nothing being written then;
// - "manual.delete" {id}: {deleted}: deletes the manual event `id` (false when it is gone).
// None of them takes the job lock: an entry can be saved while a collection runs.
void registerManualEntryOperations(app::Bridge& bridge, const ContextAccess& context);

}  // namespace mirelda::app
