#pragma once

#include <functional>

#include "app/bridge.h"

namespace mirelda::app {
struct RuntimeContext;
}

namespace mirelda::app {

// The runtime context once start-up built it; throws before.
using ContextAccess = std::function<app::RuntimeContext&()>;

// What the day page and its collect dialog ask of the program:
// - "setHighlighted" {ids: ["12", ...], on}: sets or clears the highlight of a row's events;
// - "collect.open": {today, form}: today in the configured zone, and the dialog's form;
// - "collect.check" {from, to}: {messages, collecting, confirm, estimate}: the day checks, the progress
//   text, and whether the days take long enough to ask first, with their estimate then;
// - "collect.run" {from, to}: {output, failed}: one collection under the job lock, as the job
//   "collection"; each log line is pushed to the page as "collectLog" {text} the moment it is
//   written. Days the dialog would refuse fail the call as a UsageError, another job running as the
//   job lock's JobBusy.
void registerDayPageOperations(app::Bridge& bridge, const ContextAccess& context, app::PagePush push);

}  // namespace mirelda::app
