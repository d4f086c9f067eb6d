/*
 * Gathers from the store what a stand-up is built from and records when one was copied. The page's
 * `standupSpan` steers the reading, so it must be settled, by planStandupSpanOf or by hand, before
 * the events, the stand-up or a copy are asked for. loadStandupForPage bundles events, sources,
 * open work and the previous copy for the view code. A recorded copy closes the circle: on a later
 * day it is the last copy that the next span and the ages of the open work lines start from.
 */
#include "app/pages/standup_loader.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "standup/open_work_continuity.h"
#include "standup/standup_span.h"
#include "standup/title_cleaning.h"
#include "store/event_store.h"
#include "store/scoped_titles.h"
#include "store/standup_copies.h"
#include "store/tickets.h"
#include "store/work_items.h"
#include "views/standup_text.h"

namespace mirelda::app {

std::string summaryHistoryQuery() {
    return store::scopedTitlesQuery();
}

std::vector<standup::SummaryHistoryRow> loadSummaryHistory(const store::Database& db) {
    auto titles = store::readScopedTitles(
        db, [](std::string_view title) { return standup::scopeTextOf(title).has_value(); });
    std::vector<standup::SummaryHistoryRow> history;
    history.reserve(titles.size());
    // Bound by plain reference so that both strings can be moved out; `titles` is not read again.
    for (auto& key : titles) {
        history.push_back({std::move(key.ref), std::move(key.title)});
    }
    return history;
}

std::shared_ptr<const standup::StandupSources> loadStandupSources(const store::Database& db) {
    return standup::makeStandupSources(store::ticketTitleMap(db), loadSummaryHistory(db));
}

std::shared_ptr<const standup::StandupSources> StandupSourcesCache::get(const store::Database& db) {
    // `Whole` has no fields, so its keys are all equal: the sources depend on the database alone,
    // not on the day or the filter of a page.
    return kept_.get(db, Whole{}, [&db] { return loadStandupSources(db); });
}

void planStandupSpanOf(const store::Database& db, views::DayPage& page, const views::DayPageParams& params) {
    // Asked from `today`, not from the day shown, so a copy made earlier today does not shift the
    // span of the next drawing.
    auto lastCopy = store::lastStandupCopyBefore(db, page.today);
    std::optional<base::Instant> beforeWeekend;
    if (views::standupSpanChoice(params) == views::StandupSpanChoice::sinceLast) {
        // For a stand-up day on a Sunday this asks for the latest event before Saturday 00:00 in
        // the page's zone: Friday's last one, or an older one when Friday had none. On a weekday
        // `beforeWeekend` stays empty.
        if (auto saturday = standup::weekendStart(base::localDate(page.standUpDay, page.zone))) {
            beforeWeekend = store::lastEventBefore(db, base::startOfDay(*saturday, page.zone));
        }
    }
    views::planStandupSpan(page, params, lastCopy, beforeWeekend);
}

std::optional<std::vector<store::Event>> readStandupSpanEvents(const store::Database& db,
                                                               const views::DayPage& page) {
    const auto& span = page.standupSpan;
    // A one-day span with `after` set is still read apart, because it holds only part of the
    // events of the day shown.
    if (span.days == base::DaySpan::oneDay(base::localDate(page.date, page.zone)) && !span.after) {
        return std::nullopt;
    }
    auto start = span.days.start(page.zone);
    // The later of the two bounds wins: with a span from Monday, an `after` of Monday 10:15 moves
    // the start to 10:15, while one of the Friday before changes nothing.
    if (span.after && *span.after > start) {
        start = *span.after;
    }
    // When `after` lies beyond the end of the span, std::max makes the end equal to the start, so
    // the range has no length instead of running backwards.
    return store::listEvents(
        db, start, std::max(start, span.days.end(page.zone)),
        page.onlyHighlighted ? store::EventFilter::highlightedOnly : store::EventFilter::all);
}

standup::Standup loadStandupForPage(const store::Database& db, const views::DayPage& page,
                                    base::Instant now) {
    views::StandupReads reads{.events = {},
                              .sources = loadStandupSources(db),
                              .workItems = {},
                              .previous = store::lastStandupCopyBefore(db, page.today)};
    // No value means that the span is the day shown. An empty list is something else, a span
    // without events, and must not fall back to the events of the day.
    if (auto spanEvents = readStandupSpanEvents(db, page)) {
        reads.events = std::move(*spanEvents);
    } else {
        reads.events = store::listEvents(
            db, page.date, views::shiftDay(page.date, 1, page.zone),
            page.onlyHighlighted ? store::EventFilter::highlightedOnly : store::EventFilter::all);
    }
    // In the other modes `workItems` stays empty and the stored items are not read.
    if (views::openWorkModeOf(page) == standup::OpenWorkMode::included) {
        reads.workItems = store::listWorkItems(db);
    }
    return views::standupForPage(page, std::move(reads), now);
}

store::StandupCopy markStandupCopied(const store::Database& db, const views::DayPage& page,
                                     const standup::Standup& standup, base::Instant now) {
    // `openWorkShown` tells a stand-up without a plan from one whose plan had no open work; both
    // have an empty `openWork`. The next copy relies on the difference when it looks for first
    // days.
    store::StandupCopy copy{.id = 0,
                            .copiedAt = now,
                            .span = page.standupSpan.days,
                            .openWorkShown = standup.plan.has_value(),
                            .openWork = {}};
    if (standup.plan) {
        // The copy's lines carry on from the copy this stand-up was told against, which is the same
        // for every copy of one day: the last one before today.
        auto previous = store::lastStandupCopyBefore(db, base::startOfDay(now, page.zone));
        // A copy that showed no open work cannot say since when a line has been open, so it counts
        // as no previous copy.
        if (previous && !previous->openWorkShown) {
            previous.reset();
        }
        copy.openWork = standup::openWorkToKeep(*standup.plan, previous, now);
    }
    // The id is known only after the write; it replaces the 0 set above, so that the caller gets
    // the copy as stored.
    copy.id = store::recordStandupCopy(db, copy);
    return copy;
}

store::StandupCopy markShownStandupCopied(const store::Database& db, const store::Settings& settings,
                                          const ShownSpan& shown, base::Instant now) {
    // The one `now` sets today, the reading and the time of the copy, so they agree even when
    // midnight passes meanwhile.
    auto today = base::startOfDay(now, settings.zone);
    views::DayPageParams params{
        .date = std::nullopt, .month = std::nullopt, .highlighted = shown.onlyHighlighted};
    auto page = views::planDayPage(settings, params, today, store::lastEventBefore(db, today));
    // Replaces the span of the plan with the days the button named. This has to come before
    // loadStandupForPage, which chooses the events from it.
    page.standupSpan = {.choice = views::StandupSpanChoice::range,
                        .days = shown.days,
                        .after = shown.after,
                        .lastCopyAt = std::nullopt};
    page.previousCopy = store::lastStandupCopyBefore(db, today);
    return markStandupCopied(db, page, loadStandupForPage(db, page, now), now);
}

}  // namespace mirelda::app
