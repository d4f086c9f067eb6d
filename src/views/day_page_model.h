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

#include "base/time.h"
#include "standup/standup.h"
#include "standup/standup_sources.h"
#include "store/event.h"
#include "store/settings_values.h"
#include "store/sync_state.h"
#include "store/work_item.h"
#include "views/month_overview.h"
#include "views/timeline.h"

namespace mirelda::views {

// The day page's parameters as the fragment gives them; a malformed value counts as not given.
struct DayPageParams {
    std::optional<std::string> date;
    std::optional<std::string> month;
    bool highlighted = false;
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

    MonthOverview month;
    date::year_month blockMonth{};
    std::optional<std::string> pickedMonth;  // "yyyy-MM"
    std::string prevMonth;
    std::optional<std::string> nextMonth;  // none from the current month on

    std::string dayLabel;  // French, for the stand-up
    // The day's summary, the open work from the stand-up day on, and the text the copy button copies.
    standup::Standup standup;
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

// What the loader read for a planned page, as values.
struct DayPageSnapshot {
    // The events of `date`, only the highlighted ones when only those are shown, in timeline order.
    std::vector<store::Event> events;
    // Rows of the day left out because their dates cannot be read.
    std::size_t unreadableEvents = 0;
    // The titles of the day's ticket keys (dayTicketKeys).
    store::TicketTitleMap tickets;
    std::vector<SyncState> syncStates;
    // Of `blockMonth`.
    MonthOverview month;
    // Every ticket title and the scopes of the code history, for the stand-up.
    std::shared_ptr<const standup::StandupSources> standupSources;
    // Every stored work item in id order, read only when the stand-up shows the open work
    // (openWorkModeOf).
    std::vector<store::WorkItem> workItems;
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
