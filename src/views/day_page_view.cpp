/*
 * Turns a finished DayPage into the day page's HTML, reading the model and never changing it. The
 * functions here append to one Html builder in document order, and each closes the elements it
 * opens, so the order of calls alone sets the nesting. appendDayPage assembles header, main blocks
 * and footer for both the whole page and its first part. The rows held back from a first part are
 * drawn later by the same appendRow, so both parts of a split timeline share one markup. Rows and
 * shades are read by the same index, which needs one shade per row.
 */
#include "views/day_page_view.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "views/calendar_names.h"
#include "views/page_chrome.h"
#include "views/search_page.h"
#include "views/standup_view.h"
#include "views/time_block_view.h"

namespace mirelda::views {

namespace {

// Makes an attribute value conditional: nullopt stands for an attribute that is not wanted. The
// value is evaluated even when `on` is false, so it must not dereference an absent optional; such
// cases use a ternary instead, as the next-month link does.
std::optional<std::string> when(bool on, std::string value) {
    return on ? std::optional<std::string>(std::move(value)) : std::nullopt;
}

// Joins the ids of the row's events with commas and no trailing one: ids 4 and 7 give "4,7", and a
// row without ids gives an empty string. The highlight box carries the list, so one box stands for
// every event merged into its row.
std::string idList(const TimelineRow& row) {
    std::string ids;
    for (auto id : rowEventIds(row)) {
        if (!ids.empty()) {
            ids += ',';
        }
        ids += std::to_string(id);
    }
    return ids;
}

// The teams tone wins over the number, so `tone` is ignored when `teams` is set. Tone 2 on a
// joined row gives "row tone-2 joined".
std::string shadeClass(const Shade& shade) {
    std::string name = shade.teams ? "row tone-teams" : "row tone-" + std::to_string(shade.tone);
    if (shade.joined) {
        name += " joined";
    }
    return name;
}

// Packs the entry into one attribute of the edit button. Indent -1 keeps the JSON on a single line
// and non-ASCII letters stay as they are. The replace handler matters: with the default one, dump
// throws on invalid UTF-8, so one badly encoded title or text would stop the whole page from being
// drawn.
std::string entryJson(const ManualEntryRef& entry) {
    return nlohmann::json{{"id", entry.id},     {"kind", entry.kind}, {"title", entry.title},
                          {"text", entry.text}, {"date", entry.date}, {"start", entry.start},
                          {"end", entry.end}}
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A link, or a disabled stand-in that keeps its place in the layout when there is nowhere to go. The
// stand-in leaves the Tab order: its "#" would take Enter to the stand-up day and drop the mode.
void appendNavLink(Html& html, const char* id, const std::optional<std::string>& target, const char* title,
                   const char* label, const char* text) {
    // An empty `id` or `label` means that attribute is not wanted; neither may be null, since the
    // first character is read. Without a target the href falls back to "#" and the link gets the
    // disabled class, aria-disabled and tabindex -1 together.
    html.element("a",
                 {{"id", when(id[0] != '\0', id)},
                  {"class", target ? "nav-link" : "nav-link disabled"},
                  {"href", target.value_or("#")},
                  {"title", title},
                  {"aria-label", when(label[0] != '\0', label)},
                  {"aria-disabled", when(!target, "true")},
                  {"tabindex", when(!target, "-1")}},
                 text);
}

// Draws one timeline row of six cells, in the order of the table's headings. The row must hold at
// least one event, because front() and back() are undefined on an empty list. The time comes from
// the first event, while the source and its account come from the last, so a row merged from
// several events shows when it began and where it ended.
void appendRow(Html& html, const DayPage& page, const TimelineRow& row, const Shade& shade) {
    const auto& first = row.events.front();
    const auto& last = row.events.back();
    auto description = describeRow(row, page.zone);
    const std::string time = clockTime(first.occurredAt, page.zone);
    html.open("tr", {{"class", shadeClass(shade)}});

    // Each box is named after its row, so a list of the page's controls tells them apart.
    html.open("td", {{"class", "cell-highlight"}})
        .empty("input", {{"type", "checkbox"},
                         {"class", "row-highlight"},
                         {"aria-label", "Highlight " + time + " " + last.source + " " + actionText(row) +
                                            ": " + description.title},
                         {"data-ids", idList(row)},
                         flagAttribute("checked", isRowHighlighted(row))})
        .close();

    html.element("td", {{"class", "cell-time"}}, time);
    html.open("td", {{"class", "cell-tool " + sourceClass(last.source)}}).text(last.source);
    if (auto account = accountLabelShown(page, last)) {
        // A host breaks after its dots in the narrow column rather than inside a word.
        html.open("span", {{"class", "cell-account"}});
        // Each piece up to and including a dot is written, followed by a break opportunity:
        // "git.host.org" becomes "git.", "host." and "org". `rest` only views into `account`,
        // which outlives the loop. A label without dots skips the loop and is written whole.
        std::string_view rest = *account;
        for (auto dot = rest.find('.'); dot != std::string_view::npos; dot = rest.find('.')) {
            html.text(rest.substr(0, dot + 1)).empty("wbr");
            rest.remove_prefix(dot + 1);
        }
        html.text(rest).close();
    }
    html.close();

    html.open("td", {{"class", "cell-action"}}).text(actionText(row));
    // Only a row that manualEntryOf recognises gets the edit button; the others show the action
    // text alone.
    if (auto entry = manualEntryOf(row, page.zone)) {
        html.element("button",
                     {{"type", "button"},
                      {"class", "edit-entry"},
                      {"title", "Edit"},
                      {"aria-label", "Edit this entry"},
                      {"data-action", "manual-edit"},
                      {"data-entry", entryJson(*entry)}},
                     "✎");
    }
    html.close();

    // The tooltip sits on the cell, so it covers the title, the secondary text and the push list
    // alike.
    html.open("td", {{"class", "cell-description"}, {"title", description.tooltip}});
    if (description.link) {
        html.element("a", {{"class", "event-title"}, {"href", *description.link}}, description.title);
    } else {
        html.element("span", {{"class", "event-title"}}, description.title);
    }
    if (!description.secondary.empty()) {
        html.element("span", {{"class", "secondary"}}, description.secondary);
    }
    if (!description.pushes.empty()) {
        html.open("details", {{"class", "push-list"}}).element("summary", "The pushes").open("ul");
        for (const auto& push : description.pushes) {
            html.element("li", push);
        }
        // Closes the list, then the details element; the summary was already complete.
        html.close().close();
    }
    html.close();

    html.open("td", {{"class", "cell-ticket"}});
    if (auto ticket = ticketCell(row, page.tickets, page.jiraUrl, page.jiraSites)) {
        // The tag and the href depend on the same optional link, so a key without a site becomes a
        // plain span rather than an anchor leading nowhere.
        html.open(ticket->link ? "a" : "span",
                  {{"class", "ticket"}, {"href", ticket->link}, {"title", ticket->tooltip}});
        html.element("span", {{"class", "ticket-key"}}, ticket->key);
        if (ticket->title) {
            html.element("span", {{"class", "ticket-title"}}, *ticket->title);
        }
        html.close();
    }
    html.close();

    html.close();
}

// "3" for "2025-03-03".
std::string dayOfMonth(const std::string& day) {
    // Takes the last two characters and drops a leading zero, so "2025-03-10" gives "10". The text
    // must have at least two characters: for a shorter one the start position wraps around and
    // substr throws.
    auto number = day.substr(day.size() - 2);
    return number.front() == '0' ? number.substr(1) : number;
}

// Every kind other than failed and notCollected falls to the partial style. That includes a
// complete one, but appendDayCoverage skips sources without a text before it asks for a class.
std::string_view coverageClass(standup::CoverageKind kind) {
    switch (kind) {
        case standup::CoverageKind::failed:
            return "coverage-mark coverage-failed";
        case standup::CoverageKind::notCollected:
            return "coverage-mark coverage-missing";
        default:
            return "coverage-mark coverage-partial";
    }
}

}  // namespace

// The container is written even when no source has a mark, so the element with this id is present
// on every drawing.
void appendDayCoverage(Html& html, const DayPage& page) {
    html.open("div", {{"id", "day-coverage"}, {"class", "day-coverage"}});
    for (const auto& source : page.dayCoverage) {
        auto text = coverageMarkText(source, page.date, page.zone);
        if (text.empty()) {
            continue;
        }
        html.element("span", {{"class", std::string(coverageClass(source.kind))}, {"title", source.detail}},
                     text);
    }
    html.close();
}

// The highlighted filter is tested first because it can empty the list on a day that does have
// events; saying that no activity was recorded would then be wrong. Only after that does the
// set-up state choose between the two hints.
std::string emptyTimelineText(const DayPage& page) {
    if (page.onlyHighlighted) {
        return "No highlighted rows for this day.";
    }
    if (page.sourceConfigured) {
        return "No activity recorded for this day. Use Collect… to fetch the latest events.";
    }
    return "No activity recorded for this day. Set up your sources in the settings, then use Collect… to "
           "fetch them.";
}

void appendDayHeader(Html& html, const DayPage& page) {
    html.open("header", {{"class", "page-header day-header"}});
    appendBrand(html);

    // The counts are of events, not of rows: several events merged into one row still count
    // separately.
    html.open("div", {{"class", "day-heading"}})
        .element("h1", {{"id", "day-title"}, {"class", "day-title"}}, englishLongDay(page.date, page.zone))
        .element("span", {{"id", "day-counts"}, {"class", "day-counts"}},
                 countText(page.events.size(), page.highlightedCount, page.onlyHighlighted));
    if (page.standUpDayNote) {
        html.element("span", {{"id", "day-why"}, {"class", "day-why"}}, *page.standUpDayNote);
    }
    appendDayCoverage(html, page);
    html.close();

    html.open("div", {{"class", "header-actions"}});
    appendSearchField(html, "", base::formatDay(page.date, page.zone));
    html.element("a",
                 {{"id", "highlight-switch"},
                  {"class", "switch"},
                  {"role", "switch"},
                  {"aria-checked", page.onlyHighlighted ? "true" : "false"},
                  {"href", highlightSwitchLink(page)}},
                 "Highlighted only");
    html.element("button",
                 {{"id", "manual-open"},
                  {"type", "button"},
                  {"title", "Add a call or a note that no tool recorded"},
                  {"data-action", "manual-open"},
                  {"data-date", base::formatDay(page.date, page.zone)}},
                 "Add…");
    html.element("button",
                 {{"id", "collect-open"},
                  {"type", "button"},
                  {"class", "primary"},
                  {"title", "Fetch the latest activity from the sources"},
                  {"data-action", "collect-open"}},
                 "Collect…");

    html.open("nav", {{"class", "day-nav"}, {"aria-label", "Day navigation"}});
    appendNavLink(html, "prev", prevDayLink(page), "Previous day (←)", "Previous day", "‹");
    // An input has no link of its own, so the highlighted mode and the picked month travel with it
    // as data attributes, each left out when not in force. `max` keeps the picker from offering
    // days after today, in line with the next link, which has no target there.
    html.empty("input", {{"id", "day-picker"},
                         {"type", "date"},
                         {"value", base::formatDay(page.date, page.zone)},
                         {"max", base::formatDay(page.today, page.zone)},
                         {"aria-label", "Day"},
                         {"data-highlighted", when(page.onlyHighlighted, "1")},
                         {"data-month", page.pickedMonth}});
    appendNavLink(html, "next", nextDayLink(page), "Next day (→)", "Next day", "›");
    html.close();

    html.element(
        "a", {{"class", "settings-link"}, {"href", "#/settings"}, {"title", "Sources, accounts and history"}},
        "Settings");
    html.close();
    html.close();
}

void appendMonthBlock(Html& html, const DayPage& page) {
    html.open("section", {{"class", "month-block"}, {"aria-label", "Merge requests of the month"}});
    html.open("nav", {{"class", "month-nav"}, {"aria-label", "Month"}});
    appendNavLink(html, "month-prev", monthLink(page, page.prevMonth), "Previous month", "", "‹");
    html.element("h2", {{"class", "month-label"}, {"lang", "fr"}}, page.month.label);
    appendNavLink(
        html, "month-next",
        page.nextMonth ? std::optional<std::string>(monthLink(page, *page.nextMonth)) : std::nullopt,
        "Next month", "", "›");
    html.close();

    html.open("div", {{"class", "month-tiles"}});
    // The classes are matched to MonthOverview's categories by position, as are `titles` and
    // `counts`. A new category needs its class here at the same index: a missing initializer would
    // leave a null pointer, which the string concatenation below must not receive.
    static constexpr std::array<const char*, MonthOverview::categoryCount> tileClasses = {"opened", "merged",
                                                                                          "reviewed"};
    for (std::size_t c = 0; c < MonthOverview::categoryCount; ++c) {
        auto category = static_cast<MonthOverview::Category>(c);
        const auto& titles = page.month.titles[c];
        // A tile with requests opens on their list, by keyboard as by pointer.
        const bool listed = !titles.empty();
        // The outer element depends on whether there are titles, and the closes below follow the
        // same flag. With titles, the summary closes before the list opens and the last close ends
        // the details element; without them, that same close ends the plain div. The count shown
        // comes from `counts`, not from the length of the list.
        html.open(listed ? "details" : "div", {{"class", std::string("month-tile ") + tileClasses[c]}});
        if (listed) {
            html.open("summary");
        }
        html.element("span", {{"class", "month-count"}}, std::to_string(page.month.counts[c]))
            .element("span", {{"class", "month-category"}, {"lang", "fr"}},
                     monthCategoryLabel(category, page.month.counts[c]));
        if (listed) {
            html.close().open("ul", {{"class", "month-titles"}});
            for (const auto& title : titles) {
                html.element("li", title);
            }
            html.close();
        }
        html.close();
    }
    html.close();
    if (!page.monthMarks.empty()) {
        html.open("p", {{"class", "month-coverage"}}).element("span", "Days not fully collected:");
        for (const auto& mark : page.monthMarks) {
            // The space keeps neighbouring day numbers apart: without it, the 3rd and the 4th
            // would read as "34". Each link keeps the highlighted mode and the picked month, and
            // dayLink drops whichever is absent.
            html.text(" ").element("a",
                                   {{"class", mark.failed ? "coverage-failed" : "coverage-partial"},
                                    {"href", dayLink({{"date", mark.day},
                                                      {"highlighted", when(page.onlyHighlighted, "1")},
                                                      {"month", page.pickedMonth}})},
                                    {"title", mark.tooltip}},
                                   dayOfMonth(mark.day));
        }
        html.close();
    }
    html.close();
}

void appendTimeline(Html& html, const DayPage& page, std::size_t rowLimit) {
    html.open("table", {{"id", "timeline"}, {"class", "timeline"}});
    html.open("thead").open("tr");
    html.element("th", {{"class", "cell-highlight"}, {"aria-label", "Highlight"}}, "");
    appendTimelineHeadings(html);
    html.close().close();
    html.open("tbody");
    // Tests the page's rows rather than the number drawn, so a row limit of 0 on a busy day does
    // not claim that the day is empty. The cell spans the six columns that appendRow fills.
    if (page.rows.empty()) {
        html.open("tr", {{"class", "empty-row"}})
            .element("td", {{"colspan", "6"}, {"class", "empty"}}, emptyTimelineText(page))
            .close();
    }
    // The limit is capped at the number of rows, so SIZE_MAX draws them all.
    std::size_t drawn = std::min(page.rows.size(), rowLimit);
    for (std::size_t i = 0; i < drawn; ++i) {
        appendRow(html, page, page.rows[i], page.shades[i]);
    }
    html.close();
    html.close();
}

void appendSyncStates(Html& html, const DayPage& page) {
    html.open("div", {{"class", "sync-states"}});
    if (page.zoneWarning) {
        html.element("span", {{"id", "zone-warning"}, {"class", "sync-state failed"}, {"role", "alert"}},
                     *page.zoneWarning);
    }
    // Both lists must be empty: a source may have a failed collection without any sync state, and
    // "Never synced." beside that failure would be misleading. The zone warning has no bearing on
    // this.
    if (page.syncStates.empty() && page.failedCollections.empty()) {
        html.element("span", {{"class", "sync-state"}}, "Never synced.");
    }
    for (const auto& state : page.syncStates) {
        html.open("span", {{"class", state.lastError ? "sync-state failed" : "sync-state"}})
            .text(syncText(state, page.zone));
        // The error itself follows the sync text in its own span, so it can be styled apart from
        // the source and time.
        if (state.lastError) {
            html.element("span", {{"class", "sync-error"}}, " \u2014 " + *state.lastError);
        }
        html.close();
    }
    for (const auto& attempt : page.failedCollections) {
        html.element("span", {{"class", "sync-state failed collection-failed"}, {"title", attempt.detail}},
                     failedCollectionText(attempt, page.zone));
    }
    html.close();
}

namespace {

// The one layout behind both full and partial drawings; only the timeline depends on `rowLimit`.
// The header, the month, stand-up and time blocks and the footer are therefore complete even when
// rows are held back.
void appendDayPage(Html& html, const DayPage& page, const std::string& jobStatus, std::size_t rowLimit) {
    appendDayHeader(html, page);
    html.open("main", {{"class", "page-main day-page"}});
    if (!page.sourceConfigured) {
        html.open("p", {{"class", "notice setup-notice"}, {"role", "note"}})
            .text("No source is set up yet: open the ")
            .element("a", {{"href", "#/settings"}}, "settings")
            .text(" to add your GitHub, GitLab, Jira and Teams accounts.")
            .close();
    }
    if (page.unreadableEvents > 0) {
        html.element("p", {{"class", "notice unreadable-notice"}, {"role", "note"}},
                     std::to_string(page.unreadableEvents) +
                         " event(s) of this day are left out: their stored dates cannot be read.");
    }
    appendMonthBlock(html, page);
    appendStandupBlock(html, page);
    appendTimeBlock(html, page.time, page.jiraUrl, page.jiraSites);
    appendTimeline(html, page, rowLimit);
    html.close();

    html.open("footer", {{"class", "page-footer"}});
    appendSyncStates(html, page);
    appendFooterControls(html, jobStatus);
    html.close();
}

}  // namespace

std::string renderDayPage(const DayPage& page, const std::string& jobStatus) {
    Html html;
    appendDayPage(html, page, jobStatus, SIZE_MAX);
    return html.str();
}

// Draws the page with at most `firstRows` timeline rows and tells whether more remain. With 120
// rows and a limit of 50, rows 0 to 49 are drawn and `laterRows` is true; with exactly 50 rows it
// is false.
DayPageHtml renderDayPageFirst(const DayPage& page, const std::string& jobStatus, std::size_t firstRows) {
    Html html;
    appendDayPage(html, page, jobStatus, firstRows);
    return {.html = html.str(), .laterRows = page.rows.size() > firstRows};
}

// Returns bare table rows with no table around them, to be placed in the body of the timeline
// already drawn. `from` must equal the `firstRows` of the first part, and the page must hold the
// same rows, or some would be repeated or lost at the join. A `from` at or past the end gives an
// empty string.
std::string renderLaterRows(const DayPage& page, std::size_t from) {
    Html html;
    for (std::size_t i = from; i < page.rows.size(); ++i) {
        appendRow(html, page, page.rows[i], page.shades[i]);
    }
    return html.str();
}

}  // namespace mirelda::views
