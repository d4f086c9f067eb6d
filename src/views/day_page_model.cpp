/*
 * Holds the pure helpers behind the day page: links, month parameters, labels, footer texts and
 * day arithmetic. The link functions differ in which values they pass to dayLink, which drops the
 * absent ones and encodes the rest. Dates are handled as starts of local days, and shiftDay is
 * what moves between them.
 */
#include "views/day_page_model.h"

#include "base/text.h"
#include "views/calendar_names.h"

namespace mirelda::views {

using base::Instant;

// Builds the fragment from the values in the order given. A date of 2024-03-05, no highlight and a
// month of 2024-02 give "#/?date=2024-03-05&month=2024-02"; with nothing to say it is plain "#/".
std::string dayLink(LinkValues values) {
    std::string query;
    for (const auto& [name, value] : values) {
        if (!value || value->empty()) {
            continue;
        }
        if (!query.empty()) {
            query += '&';
        }
        query += base::formEncode(name) + "=" + base::formEncode(*value);
    }
    return query.empty() ? "#/" : "#/?" + query;
}

// Accepts exactly four digits, a dash and two digits, so "2024-3" and "2024-13" are both refused.
std::optional<date::year_month> parseMonthParam(std::string_view text) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // The length is tested first, which keeps the indexes below within the text.
    if (text.size() != 7 || text[4] != '-') {
        return std::nullopt;
    }
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u}) {
        if (!digit(text[i])) {
            return std::nullopt;
        }
    }
    // Every character used here is known to be a digit: "2024-03" gives 2000 + 0 + 20 + 4 and
    // month 0 + 3.
    int year = (text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
    unsigned month = static_cast<unsigned>((text[5] - '0') * 10 + (text[6] - '0'));
    if (month < 1 || month > 12) {
        return std::nullopt;
    }
    return date::year{year} / date::month{month};
}

std::string formatMonth(date::year_month month) {
    return date::format("%Y-%m", month);
}

// Compares instants for equality, so both must be starts of a day in the same zone; a time of
// 10:00 today would miss "Aujourd'hui".
std::string dayLabel(Instant date, Instant today, base::Zone zone) {
    if (date == today) {
        return "Aujourd'hui";
    }
    if (date == shiftDay(today, -1, zone)) {
        return "Hier";
    }
    return capitalized(frenchDayAndMonth(date, zone));
}

// With the filter on, the list holds highlighted events alone, so a total would mislead. Otherwise
// 12 events with 3 highlighted read "12 events · 3 highlighted", and a zero count is left out.
std::string countText(std::size_t eventCount, int highlightedCount, bool onlyHighlighted) {
    if (onlyHighlighted) {
        return std::to_string(highlightedCount) + " highlighted";
    }
    std::string text = std::to_string(eventCount) + (eventCount == 1 ? " event" : " events");
    if (highlightedCount != 0) {
        text += " · " + std::to_string(highlightedCount) + " highlighted";
    }
    return text;
}

std::string syncText(const SyncState& state, base::Zone zone) {
    std::string text = state.source + ": synced " + englishShortDateTime(state.lastRunAt, zone);
    if (state.lastError) {
        text += " (failed)";
    }
    return text;
}

std::string failedCollectionText(const store::DayCoverage& attempt, base::Zone zone) {
    return attempt.source + ": failed " + englishShortDateTime(attempt.collectedAt, zone);
}

namespace {

// Enough of a failure's message to recognise it; the whole of it is on hover.
constexpr std::size_t markMessageLimit = 40;

// " at 08:05" on the day itself, " on 4 Mar 08:05" when the day was collected later.
std::string failedWhen(Instant at, Instant day, base::Zone zone) {
    // Holds when day is itself the start of a day in the zone, as the rounded time is compared
    // with it.
    return base::startOfDay(at, zone) == day ? " at " + clockTime(at, zone)
                                             : " on " + englishShortDateTime(at, zone);
}

}  // namespace

// An empty text means there is nothing to report, which is the case for a complete source. The day
// is needed to tell a failure on the day itself from a later one.
std::string coverageMarkText(const standup::SourceCoverage& coverage, Instant day, base::Zone zone) {
    using standup::CoverageKind;
    switch (coverage.kind) {
        case CoverageKind::commitsOnly:
            return coverage.label + ": commits only for this day";
        case CoverageKind::stepFailed:
            return coverage.label + ": partly collected";
        case CoverageKind::collectedUntil:
            return coverage.label + ": collected up to " +
                   (coverage.coveredUntil ? clockTime(*coverage.coveredUntil, zone) : std::string("?")) +
                   " only";
        case CoverageKind::failed:
            // Time and message are both optional; with neither, the line is just the label and
            // "failed".
            return coverage.label + " failed" +
                   (coverage.collectedAt ? failedWhen(*coverage.collectedAt, day, zone) : "") +
                   (coverage.detail ? ": " + base::cutText(*coverage.detail, markMessageLimit, " …")
                                    : std::string());
        case CoverageKind::notCollected:
            return coverage.label + ": not collected for this day";
        case CoverageKind::complete:
        default:
            return {};
    }
}

// First and last day as text, both included: February 2024 gives 2024-02-01 and 2024-02-29.
std::pair<std::string, std::string> monthDays(date::year_month month) {
    auto first = date::year_month_day(month / date::day{1});
    auto last = date::year_month_day(month / date::last);
    return {date::format("%Y-%m-%d", first), date::format("%Y-%m-%d", last)};
}

// Counts calendar days and then looks up where that day starts. Adding 24 hours would go wrong at
// a clock change: after a 23-hour day it would land on 01:00.
Instant shiftDay(Instant day, int count, base::Zone zone) {
    auto local = base::localDate(day, zone);
    return base::startOfDay(date::year_month_day(date::sys_days(local) + date::days(count)), zone);
}

// Carries the highlight filter and a picked month along, so stepping through days keeps both. The
// month is absent unless it was picked, which lets the block follow the day.
std::string prevDayLink(const DayPage& page) {
    return dayLink({{"date", base::formatDay(page.prev, page.zone)},
                    {"highlighted", page.onlyHighlighted ? std::optional<std::string>("1") : std::nullopt},
                    {"month", page.pickedMonth}});
}

std::optional<std::string> nextDayLink(const DayPage& page) {
    if (!page.next) {
        return std::nullopt;
    }
    return dayLink({{"date", base::formatDay(*page.next, page.zone)},
                    {"highlighted", page.onlyHighlighted ? std::optional<std::string>("1") : std::nullopt},
                    {"month", page.pickedMonth}});
}

// Gives the opposite of the present state: when the filter is on, the parameter is left out, which
// turns it off.
std::string highlightSwitchLink(const DayPage& page) {
    return dayLink({{"date", base::formatDay(page.date, page.zone)},
                    {"highlighted", page.onlyHighlighted ? std::nullopt : std::optional<std::string>("1")},
                    {"month", page.pickedMonth}});
}

// Keeps the day shown and replaces the picked month, so the block can be browsed without leaving
// the day.
std::string monthLink(const DayPage& page, const std::string& month) {
    return dayLink({{"date", base::formatDay(page.date, page.zone)},
                    {"month", month},
                    {"highlighted", page.onlyHighlighted ? std::optional<std::string>("1") : std::nullopt}});
}

}  // namespace mirelda::views
