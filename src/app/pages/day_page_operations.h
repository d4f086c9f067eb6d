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
// - "time.correct" {day, ticket, time}: stores the time typed for a line of the day's "Temps" block
//   (views::parseTimeText), or goes back to the estimate when `time` is empty; a time that cannot be
//   read fails the call as a UsageError;
// - "standup.copied" {from, to, after?, highlighted}: {copiedAt}: stores that the stand-up block's
//   text was copied, with the days it told (and the moment before which it left events out) and its
//   open work, as `mirelda standup --mark` does;
// - "collect.open": {today, form}: today in the configured zone, and the dialog's form;
// - "collect.check" {from, to}: {messages, collecting, confirm, estimate}: the day checks, the progress
//   text, and whether the days take long enough to ask first, with their estimate then;
// - "collect.run" {from, to}: {output, failed}: one collection under the job lock, as the job
//   "collection"; each log line is pushed to the page as "collectLog" {text} the moment it is
//   written. Days the dialog would refuse fail the call as a UsageError, another job running as the
//   job lock's JobBusy.
void registerDayPageOperations(app::Bridge& bridge, const ContextAccess& context, app::PagePush push);

}  // namespace mirelda::app
