#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/day_span.h"
#include "base/time.h"
#include "standup/coverage_note.h"
#include "standup/standup.h"
#include "standup/standup_sources.h"
#include "store/day_coverage_record.h"
#include "store/event.h"
#include "store/settings_values.h"
#include "store/standup_copy.h"
#include "store/sync_state.h"
#include "store/work_item.h"
#include "views/month_overview.h"
#include "views/time_block.h"
#include "views/timeline.h"

namespace mirelda::views {

// A day of the month block that is not fully covered: "yyyy-MM-dd", whether a source failed on it
// (else it is partial), and what each source lacks, one line each.
struct MonthDayMark {
    std::string day;
    bool failed = false;
    std::string tooltip;
};

// The day page's parameters as the fragment gives them; a malformed value counts as not given.
struct DayPageParams {
    std::optional<std::string> date = std::nullopt;
    std::optional<std::string> month = std::nullopt;
    bool highlighted = false;
    // The stand-up block's span: "last" (since the last stand-up), "day" (the day shown), "week" (its
    // week) or "range" (from `from` to `to`). Without it: the day named by `date`, else since the last
    // stand-up.
    std::optional<std::string> standup = std::nullopt;
    std::optional<std::string> from = std::nullopt;
    std::optional<std::string> to = std::nullopt;
};

// The longest span the stand-up block tells: a longer range keeps its last days.
inline constexpr int longestStandupSpanDays = 92;

// The spans the stand-up block offers.
enum class StandupSpanChoice { sinceLast, day, week, range };

// The days the stand-up block tells, and why.
struct StandupSpan {
    StandupSpanChoice choice = StandupSpanChoice::day;
    base::DaySpan days{};
    // Events before this are left out: the last stand-up told them.
    std::optional<base::Instant> after;
    // Since the last stand-up: the copy it starts after; none when it is the last working day.
    std::optional<base::Instant> lastCopyAt;
};

// One row of sync_states as the footer shows it.
using store::SyncState;

// The model of one drawing of the day page. Days are the instants their first second starts, in
// `zone`.
struct DayPage {
    std::string tz;
    base::Zone zone = nullptr;
    // Why the days are not counted in the saved zone (store::unknownZoneWarning); none when they are.
    std::optional<std::string> zoneWarning;
    std::optional<std::string> jiraUrl;  // without trailing "/"; none when not set
    // The further Jira accounts' sites, for the keys scoped to them.
    JiraSites jiraSites;
    // The sources that have several accounts, each with what its first account's events are labelled
    // by (its host); a further account's events show their account's label.
    std::map<std::string, std::string, std::less<>> firstAccountLabels;

    base::Instant date{};
    base::Instant today{};
    base::Instant standUpDay{};
    // Why the page shows this day when no day was asked for (it is the stand-up day); none when one was.
    std::optional<std::string> standUpDayNote;
    base::Instant prev{};
    std::optional<base::Instant> next;  // only before today

    std::vector<store::Event> events;
    // Rows of the day left out because their dates cannot be read; the page says how many.
    std::size_t unreadableEvents = 0;
    bool onlyHighlighted = false;
    int highlightedCount = 0;
    std::vector<TimelineRow> rows;
    std::vector<Shade> shades;  // one per row
    store::TicketTitleMap tickets;
    std::vector<SyncState> syncStates;
    // Sources whose latest collection (of any day, by any kind of run) failed after their last
    // automatic one: the footer marks them until a collection of theirs goes through.
    std::vector<store::DayCoverage> failedCollections;

    // The configured sources, in the order runs visit them, and how far the day's collections got for
    // each: what the page marks under the day's title. `coverageNote` is the stand-up's line for the
    // days it tells (standup::coverageNote).
    std::vector<standup::CoverageSource> coverageSources;
    std::vector<standup::SourceCoverage> dayCoverage;
    std::optional<std::string> coverageNote;

    MonthOverview month;
    // The block's days that a configured source covers only partly or failed on, oldest first.
    std::vector<MonthDayMark> monthMarks;
    date::year_month blockMonth{};
    std::optional<std::string> pickedMonth;  // "yyyy-MM"
    std::string prevMonth;
    std::optional<std::string> nextMonth;  // none from the current month on

    std::string dayLabel;  // French, for the stand-up
    // The days the stand-up block tells; the day shown until planStandupSpan says otherwise.
    StandupSpan standupSpan;
    // The last stand-up copied before today, which the open work is told against.
    std::optional<store::StandupCopy> previousCopy;
    // The day's summary, the open work from the stand-up day on, and the text the copy button copies.
    standup::Standup standup;
    // The day's time per ticket; its rule comes from the settings when the page is planned.
    TimeBlock time;
    // Decided by the controller from the settings; drives the set-up notice and the empty text.
    bool sourceConfigured = false;
};

// A link of the day page from named values, in the order given. Empty or absent values are left
// out; "#/" when nothing remains.
using LinkValues = std::initializer_list<std::pair<std::string_view, std::optional<std::string>>>;
std::string dayLink(LinkValues values);

// "yyyy-MM" with a month 01 to 12; none for any other text.
std::optional<date::year_month> parseMonthParam(std::string_view text);
std::string formatMonth(date::year_month month);

// "Aujourd'hui", "Hier", else "Vendredi 7 mars".
std::string dayLabel(base::Instant date, base::Instant today, base::Zone zone);
// "12 events · 3 highlighted", "1 event", or "{n} highlighted" when only highlighted rows are shown.
std::string countText(std::size_t eventCount, int highlightedCount, bool onlyHighlighted);
// "github: synced 3 Mar 14:05", with " (failed)" after a failed run.
std::string syncText(const SyncState& state, base::Zone zone);
// "gitlab: failed 3 Mar 08:05": a collection that failed after the source's last automatic one.
std::string failedCollectionText(const store::DayCoverage& attempt, base::Zone zone);
// What the page says of a source's coverage of the day starting at `day`: "GitHub: commits only for
// this day", "GitLab failed at 08:05: HTTP 401 …" (with the date too when it failed on another day);
// empty for a complete one.
std::string coverageMarkText(const standup::SourceCoverage& coverage, base::Instant day, base::Zone zone);

// The first and the last day of `month`, "yyyy-MM-dd".
std::pair<std::string, std::string> monthDays(date::year_month month);

// The latest day before `today` with any recorded event, else the day before today.
// `lastEventBeforeToday`: the latest event before the start of `today` (store::lastEventBefore).
base::Instant standUpDay(std::optional<base::Instant> lastEventBeforeToday, base::Instant today,
                         base::Zone zone);

// The start of the day `count` calendar days away from the day holding `day`.
base::Instant shiftDay(base::Instant day, int count, base::Zone zone);

// The Jira web site ticket keys link to: the jira.url setting without trailing "/"; none when it is
// not set.
std::optional<std::string> jiraSite(const store::Settings& settings);
// The further Jira accounts' sites, by label.
JiraSites furtherJiraSites(const store::Settings& settings);
// What the timeline shows beside an event's source: its account's label where the source has several
// accounts; none otherwise.
std::optional<std::string> accountLabelShown(const DayPage& page, const store::Event& event);

// The first half of one drawing, before any row of the day is read: the page's settings, today (the
// start of the current day in the settings' zone), and the days and months it shows from its
// parameters, the stand-up day coming from `lastEventBeforeToday` (see standUpDay). The loader then
// reads what these name (app/pages/day_page_loader.h), and buildDayPage does the rest.
DayPage planDayPage(const store::Settings& settings, const DayPageParams& params, base::Instant today,
                    std::optional<base::Instant> lastEventBeforeToday);

// The stand-up span the parameters ask for ("last", "day", "week", "range"; a missing or unknown one
// is "day" when a date is named, else "last"; a range without a readable first day is "day").
StandupSpanChoice standupSpanChoice(const DayPageParams& params);
// The name of a choice in the parameters.
std::string_view standupSpanName(StandupSpanChoice choice);

// The stand-up span of a planned page from its parameters and, for "since the last stand-up", what
// the loader read: the last copy before today (store::lastStandupCopyBefore) and, when the stand-up
// day falls on a weekend, the latest event before that weekend (store::lastEventBefore).
void planStandupSpan(DayPage& page, const DayPageParams& params,
                     const std::optional<store::StandupCopy>& lastCopy,
                     std::optional<base::Instant> lastEventBeforeWeekend);

// What the loader read for a planned page, as values.
struct DayPageSnapshot {
    // The events of `date`, only the highlighted ones when only those are shown, in timeline order.
    std::vector<store::Event> events;
    // Rows of the day left out because their dates cannot be read.
    std::size_t unreadableEvents = 0;
    // The titles of the day's ticket keys (dayTicketKeys).
    store::TicketTitleMap tickets;
    std::vector<SyncState> syncStates;
    // The latest collection of each source (store::latestAttempts).
    std::vector<store::DayCoverage> latestAttempts;
    // The coverage records of `date`, and of every day of `blockMonth`.
    std::vector<store::DayCoverage> dayCoverage;
    std::vector<store::DayCoverage> monthCoverage;
    // Those of every day of the stand-up span when it is not exactly the day shown.
    std::optional<std::vector<store::DayCoverage>> standupCoverage;
    // Of `blockMonth`.
    MonthOverview month;
    // Every ticket title and the scopes of the code history, for the stand-up.
    std::shared_ptr<const standup::StandupSources> standupSources;
    // Every stored work item in id order, read only when the stand-up shows the open work
    // (openWorkModeOf).
    std::vector<store::WorkItem> workItems;
    // The day's time corrections, and every event of the day when `events` holds only the highlighted
    // ones: the time counts the whole day whatever the timeline shows.
    std::vector<store::TimeCorrection> timeCorrections;
    std::optional<std::vector<store::Event>> wholeDayEvents;
    // The events of the stand-up span when it is not exactly the day shown, with those before its
    // `after` left out; none when it is the day shown, whose `events` serve.
    std::optional<std::vector<store::Event>> standupEvents;
};

// The day's ticket keys, for the titles shown beside them: each once, in key order.
std::vector<std::string> dayTicketKeys(const std::vector<store::Event>& events);

// The rest of the page from what was read for it; the open work's ages are counted at `now`.
DayPage buildDayPage(DayPage planned, DayPageSnapshot snapshot, base::Instant now);

// The page's own links, each keeping what the navigation rules keep.
std::string prevDayLink(const DayPage& page);
std::optional<std::string> nextDayLink(const DayPage& page);
std::string highlightSwitchLink(const DayPage& page);
std::string monthLink(const DayPage& page, const std::string& month);

}  // namespace mirelda::views
