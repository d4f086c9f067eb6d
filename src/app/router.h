#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/pages/day_page_controller.h"
#include "app/pages/search_page_controller.h"
#include "app/pages/settings_page.h"

namespace mirelda::app {

enum class Page { day, settings, search };

// What a location fragment asks for.
struct Route {
    Page page = Page::day;
    views::DayPageParams day;        // only for the day page
    views::SearchPageParams search;  // only for the search page
};

// Reads a fragment such as "#/?date=2026-01-05&highlighted=1": the route is the text before the
// first "?", the query the text between the first and a second "?", read as a form; a repeated name
// counts with its first value. "/settings" exactly is the settings page, "/search" exactly the search
// page (its text in `q`, the day it started from in `day`), anything else the day page.
Route parseFragment(std::string_view fragment);

// A query's names and values, form-decoded ("+" is a blank, %XX a byte), first value of each name.
std::map<std::string, std::string, std::less<>> parseQuery(std::string_view query);

// What one render hands back to the page.
struct RenderResult {
    // A newer render started meanwhile: the page keeps what it shows.
    bool stale = false;
    std::string html;
    // "day", "settings" or "search", or "notice" for the failure notice.
    std::string page;
    // A long day's rows past the first screens follow: the page asks for them (Router::laterRows)
    // once `html` is painted.
    bool laterRows = false;
    // The page drawn ahead that the render named is still current: the page shows the HTML it was
    // given then (`html` is empty) and `laterRows` is that drawing's.
    bool drawnAhead = false;
};

// A day page drawn before the window goes to it (Router::drawAhead).
struct DrawnAhead {
    // Names the drawing in the render that shows it; 0 when nothing was drawn (not a day page).
    std::uint64_t token = 0;
    std::string html;
    bool laterRows = false;
};

// Draws the page a fragment names. The page numbers its renders in the order it asks for them; a
// render that finishes after a newer one started is dropped, so the latest navigation always wins
// even when an older page is slower to load.
class Router {
  public:
    Router(app::DayPageController& day, app::SettingsPage& settings) : day_(day), settings_(settings) {}
    // The search page is drawn only once it is given; until then "/search" reads as the day page.
    void setSearchPage(app::SearchPageController& search) { search_ = &search; }

    // Never throws: a failure of the latest render becomes an error page with the notice "Something
    // went wrong: {message}" and the ways back;
    // every failure is written to the diagnostic console.
    // With `firstRows` (0: all), a long day is drawn with that many rows first, and the drawing is kept
    // for laterRows (the latest render's only).
    // With `drawnAhead` (a token of drawAhead for the same fragment and `firstRows`), that drawing is
    // taken instead of a new one when it is still current, and answered without its HTML.
    RenderResult render(std::string_view fragment, std::uint64_t sequence, std::size_t firstRows = 0,
                        std::uint64_t drawnAhead = 0);

    // Draws the day page a fragment names before the window goes there (the days its links lead
    // to, once its own page is drawn), for a render to show at once. Only the latest few are kept, and
    // each is shown once at most. No effect on the renders' numbering or on the page shown.
    DrawnAhead drawAhead(std::string_view fragment, std::size_t firstRows);

    // The rest of the rows of render `sequence`, drawn from the same reading of the database; none
    // once a newer render was drawn, or when they were given already.
    std::optional<std::string> laterRows(std::uint64_t sequence);

    // A reloaded page numbers its renders from 1 again.
    void resetSequence();

    // Test hook (automation only): called on the render's thread before the page loads.
    void setBeforeLoad(std::function<void(const Route&)> hook) { beforeLoad_ = std::move(hook); }

  private:
    bool isLatest(std::uint64_t sequence) const { return sequence >= latest_.load(); }
    void keep(std::uint64_t sequence, std::shared_ptr<const DayPageDrawing> drawing, std::size_t from);
    struct AheadEntry {
        std::uint64_t token = 0;
        std::string fragment;
        std::size_t firstRows = 0;
        std::shared_ptr<const DayPageDrawing> drawing;
        bool laterRows = false;
    };
    // The drawing of `token` when it was drawn for this fragment and row count; taken out either way.
    std::optional<AheadEntry> takeDrawnAhead(std::uint64_t token, std::string_view fragment,
                                             std::size_t firstRows);

    app::DayPageController& day_;
    app::SettingsPage& settings_;
    app::SearchPageController* search_ = nullptr;
    std::atomic<std::uint64_t> latest_ = 0;
    std::function<void(const Route&)> beforeLoad_;
    // The drawing whose later rows the page has still to ask for.
    std::mutex keptMutex_;
    std::uint64_t keptSequence_ = 0;
    std::shared_ptr<const DayPageDrawing> kept_;
    std::size_t keptFrom_ = 0;  // its first row not drawn yet
    // Day pages drawn ahead, oldest first.
    std::mutex aheadMutex_;
    std::uint64_t lastToken_ = 0;
    std::vector<AheadEntry> ahead_;
};

}  // namespace mirelda::app
