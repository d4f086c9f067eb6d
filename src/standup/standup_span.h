#pragma once

#include <optional>

#include "base/clock.h"
#include "base/day_span.h"
#include "base/time.h"

// Which days the stand-up tells when none are named: "since my last stand-up".
//
// The last stand-up is the last copy made before today (the Copy button, `mirelda standup --mark`).
// The span runs from that copy's day to the stand-up day (the last day with activity before today);
// when the copy had told its own day already, the events before the copy's moment are left out, so
// nothing is told twice. A copy made earlier today does not count yet: a second stand-up on the same
// day tells what the first told, with the open work of now.
//
// With no copy, or one older than `sinceLastGapDays`, it is the last working day with activity: the
// stand-up day itself, or, when that falls on a weekend, from the last day with activity before that
// weekend (a Monday tells Friday and any weekend work).
namespace mirelda::standup {

inline constexpr int sinceLastGapDays = 7;

// What the last copy before today says, for the span.
struct LastCopy {
    base::Instant copiedAt{};
    base::DaySpan span{};  // the days it told
};

struct SinceLastFacts {
    date::year_month_day today{};
    date::year_month_day standUpDay{};  // the last day with activity before today
    // When `standUpDay` is a Saturday or a Sunday: the last day with activity before that weekend
    // (the day of store::lastEventBefore at weekendStart(standUpDay)).
    std::optional<date::year_month_day> lastActiveBeforeWeekend;
    std::optional<LastCopy> lastCopy;
    base::Zone zone = nullptr;
};

struct SinceLastSpan {
    base::DaySpan days{};
    // Events before this instant are left out: the last copy told them.
    std::optional<base::Instant> after;
    // The copy the span starts from; none when the span is the last working day.
    std::optional<base::Instant> lastCopyAt;
};

SinceLastSpan sinceLastStandup(const SinceLastFacts& facts);

// The Saturday of the weekend holding `day`; none when `day` is Monday to Friday.
std::optional<date::year_month_day> weekendStart(date::year_month_day day);

}  // namespace mirelda::standup
