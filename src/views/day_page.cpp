/*
 * Reads the sync states and job status from the runtime context and draws the day page's header
 * and footer as HTML. load() does the reading and puts everything into a DayPage; render() works
 * from that model alone, including the zone name, and touches neither database nor settings. The
 * brand link, footer controls and time zone choice are free functions so that other pages can use
 * them too.
 */
#include "views/day_page.h"

#include "app/runtime_context.h"
#include "store/settings.h"

namespace mirelda::views {
namespace {

// "3 Mar 14:05": day without padding, English month abbreviation.
std::string syncedAt(app::Instant at, app::Zone zone) {
    std::string text = app::formatLocal(at, zone, "%d %b %H:%M");
    // "%d" pads to two digits, so "03 Mar" loses its zero while "30 Mar" is untouched.
    if (text.starts_with('0')) {
        text.erase(0, 1);
    }
    return text;
}

}  // namespace

// A missing setting goes through the same check as an empty name; a name that fails it gives the
// system's default zone.
std::string pageTimeZone(const app::RuntimeContext& context) {
    auto settings = context.settings.get();
    auto it = settings->find("timezone");
    std::string tz = it == settings->end() ? std::string() : it->second;
    return app::isValidTimeZone(tz) ? tz : app::defaultTimeZone();
}

void appendBrand(Html& html) {
    html.open("a", {{"class", "brand"}, {"href", "#/"}, {"title", "Back to the stand-up day"}})
        .empty("img", {{"src", "/logo.png"}, {"alt", ""}, {"width", "28"}, {"height", "28"}})
        .element("span", "Mirelda")
        .close();
}

// The switch is always written as off, because the current theme is not known here.
void appendFooterControls(Html& html, const std::string& jobStatus) {
    html.element("span", {{"id", "job-status"}, {"class", "job-status"}, {"role", "status"}}, jobStatus);
    html.element("button",
                 {{"id", "theme-switch"},
                  {"class", "theme-switch"},
                  {"type", "button"},
                  {"role", "switch"},
                  {"aria-checked", "false"},
                  {"data-action", "toggle-theme"}},
                 "Dark mode");
}

DayPage DayPageController::load(const DayPageParams&) {
    DayPage page{.tz = pageTimeZone(context_), .syncStates = {}, .jobStatus = app::jobStatusText(context_)};
    // Ordering by source keeps the footer entries in the same place from one drawing to the next.
    for (const auto& row : context_.db.select(
             "SELECT source, synced_until, last_run_at, last_error FROM sync_states ORDER BY source")) {
        page.syncStates.push_back(SyncState{
            .source = store::textOf(row["source"]).value_or(""),
            .lastRunAt = app::fromDbTime(store::textOf(row["last_run_at"]).value_or("")),
            .lastError = store::textOf(row["last_error"]),
        });
    }
    return page;
}

std::string DayPageController::render(const DayPage& page) const {
    app::Zone zone = app::zoneNamed(page.tz);
    Html html;
    html.open("header", {{"class", "page-header"}});
    appendBrand(html);
    html.open("nav", {{"class", "header-actions"}})
        .element("a", {{"href", "#/settings"}, {"title", "Sources, accounts and history"}}, "Settings")
        .close();
    html.close();

    html.open("main", {{"class", "page-main day-page"}}).close();

    html.open("footer", {{"class", "page-footer"}});
    // Each open() needs its close(): the first one after the loop ends this div, the last one the
    // footer.
    html.open("div", {{"class", "sync-states"}});
    if (page.syncStates.empty()) {
        html.element("span", {{"class", "sync-state"}}, "Never synced.");
    }
    for (const auto& state : page.syncStates) {
        std::string text = state.source + ": synced " + syncedAt(state.lastRunAt, zone);
        // The presence of an error marks the source as failed, even if its text is empty. The time
        // shown is that of the last run, whether it failed or not, and the error text goes into
        // the tooltip.
        if (state.lastError) {
            html.element("span", {{"class", "sync-state failed"}, {"title", *state.lastError}},
                         text + " (failed)");
        } else {
            html.element("span", {{"class", "sync-state"}}, text);
        }
    }
    html.close();
    appendFooterControls(html, page.jobStatus);
    html.close();
    return html.str();
}

}  // namespace mirelda::views
