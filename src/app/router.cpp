/*
 * Turns a URL fragment into a route, draws its page and settles which of several overlapping
 * renders counts. Each render brings a sequence number; one that has been overtaken returns
 * `stale` and leaves the pages and the kept drawing alone. A day page may come in two parts, the
 * first rows from render and the rest from laterRows, which draws them from the same kept drawing.
 * drawAhead prepares a day under a token that a later render can redeem instead of loading again.
 * `keptMutex_` and `aheadMutex_` are not held together, and no page is drawn under either.
 */
#include "app/router.h"

#include <algorithm>
#include <iostream>

#include "base/errors.h"
#include "base/text.h"
#include "views/page_chrome.h"

namespace mirelda::app {

using base::errorMessage;
namespace {

// The window draws ahead the days before and after its own: a few more leave room for a drawing
// that lands after the window moved on.
constexpr std::size_t aheadKept = 4;

// Raises `latest` to `sequence` and never lowers it. A failed exchange loads the current value
// into `seen`: if 6 and 7 race from 5 and 7 is stored first, the call with 6 then sees 7 and
// stops.
void updateLatest(std::atomic<std::uint64_t>& latest, std::uint64_t sequence) {
    std::uint64_t seen = latest.load();
    while (seen < sequence && !latest.compare_exchange_weak(seen, sequence)) {
    }
}

}  // namespace

std::map<std::string, std::string, std::less<>> parseQuery(std::string_view query) {
    std::map<std::string, std::string, std::less<>> values;
    while (!query.empty()) {
        // Without a further '&', `amp` is npos and the pair is all that is left. "a=1&&b" gives a
        // = "1", skips the empty pair and gives b = "".
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) {
            continue;
        }
        // Split at the first '=' and before decoding, so "q=a=b" and "q=a%3Db" both give "a=b".
        auto eq = pair.find('=');
        std::string name = base::formDecode(pair.substr(0, eq));
        std::string value =
            eq == std::string_view::npos ? std::string() : base::formDecode(pair.substr(eq + 1));
        values.emplace(std::move(name), std::move(value));  // keeps the first value of a name
    }
    return values;
}

Route parseFragment(std::string_view fragment) {
    if (fragment.starts_with('#')) {
        fragment.remove_prefix(1);
    }
    auto firstMark = fragment.find('?');
    std::string_view route = fragment.substr(0, firstMark);
    std::string_view query;
    if (firstMark != std::string_view::npos) {
        query = fragment.substr(firstMark + 1);
        // The query ends at a second '?': "/search?q=x?y" searches for "x". A question mark within
        // a value has to arrive encoded.
        query = query.substr(0, query.find('?'));
    }
    if (route == "/settings") {
        return Route{.page = Page::settings, .day = {}, .search = {}};
    }
    auto values = parseQuery(query);
    // An empty "day=" counts as no day, while a missing "q" becomes the empty text.
    if (route == "/search") {
        auto text = values.find("q");
        auto day = values.find("day");
        return Route{.page = Page::search,
                     .day = {},
                     .search = {.text = text == values.end() ? std::string() : text->second,
                                .day = day == values.end() || day->second.empty()
                                           ? std::nullopt
                                           : std::optional<std::string>(day->second)}};
    }
    // Keeps a missing name apart from an empty value: "date=" gives an empty string, not nullopt.
    auto valueOf = [&](std::string_view name) -> std::optional<std::string> {
        auto it = values.find(name);
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    auto highlighted = valueOf("highlighted");
    // Any other route, the empty one included, is the day page. Only the exact value "1" turns on
    // highlighted-only mode.
    return Route{.page = Page::day,
                 .day = {.date = valueOf("date"),
                         .month = valueOf("month"),
                         .highlighted = highlighted == "1",
                         .standup = valueOf("standup"),
                         .from = valueOf("from"),
                         .to = valueOf("to")},
                 .search = {}};
}

// Lets the numbering start again from a low number. If `latest_` or `keptSequence_` stayed at,
// say, 40, new renders from 1 on would count as overtaken. `lastToken_` runs on, so a token given
// out before the reset does not match a later entry.
void Router::resetSequence() {
    latest_ = 0;
    {
        std::lock_guard lock(keptMutex_);
        keptSequence_ = 0;
        kept_ = nullptr;
    }
    std::lock_guard lock(aheadMutex_);
    ahead_.clear();
}

void Router::keep(std::uint64_t sequence, std::shared_ptr<const DayPageDrawing> drawing, std::size_t from) {
    std::lock_guard lock(keptMutex_);
    // Only the latest render's page is shown: one finishing after a newer one changes nothing.
    if (sequence < keptSequence_) {
        return;
    }
    keptSequence_ = sequence;
    // A null drawing is stored too: it drops the rows of the page shown before.
    kept_ = std::move(drawing);
    keptFrom_ = from;
}

std::optional<std::string> Router::laterRows(std::uint64_t sequence) {
    std::shared_ptr<const DayPageDrawing> drawing;
    std::size_t from = 0;
    {
        std::lock_guard lock(keptMutex_);
        if (!kept_ || keptSequence_ != sequence) {
            return std::nullopt;
        }
        // Takes the drawing out, so the later rows of a render are given once and a second request
        // gets nullopt. The rows are drawn after the lock is released, so that a finishing render
        // need not wait for them.
        drawing = std::exchange(kept_, nullptr);
        from = keptFrom_;
    }
    return day_.renderLaterRows(*drawing, from);
}

std::optional<Router::AheadEntry> Router::takeDrawnAhead(std::uint64_t token, std::string_view fragment,
                                                         std::size_t firstRows) {
    std::lock_guard lock(aheadMutex_);
    auto it =
        std::find_if(ahead_.begin(), ahead_.end(), [&](const AheadEntry& e) { return e.token == token; });
    if (it == ahead_.end()) {
        return std::nullopt;
    }
    AheadEntry entry = std::move(*it);
    // The token is used up even when the entry turns out not to fit. A different `firstRows` does
    // not fit because the later rows would start at another place than where the HTML already
    // handed out ends.
    ahead_.erase(it);
    if (entry.fragment != fragment || entry.firstRows != firstRows) {
        return std::nullopt;
    }
    return entry;
}

DrawnAhead Router::drawAhead(std::string_view fragment, std::size_t firstRows) {
    Route route = parseFragment(fragment);
    if (route.page != Page::day) {
        return {};
    }
    if (beforeLoad_) {
        beforeLoad_(route);
    }
    // Drawn without a sequence number, so drawing ahead does not make a render in progress stale.
    // A failure here goes to the caller; only render turns one into an error page.
    auto model = std::make_shared<const DayPageDrawing>(day_.load(route.day));
    auto drawn = day_.render(*model, firstRows);
    std::lock_guard lock(aheadMutex_);
    // New entries go to the back, so the first is the oldest: with four kept, a fifth pushes out
    // the one drawn first.
    if (ahead_.size() >= aheadKept) {
        ahead_.erase(ahead_.begin());
    }
    std::uint64_t token = ++lastToken_;
    ahead_.push_back(AheadEntry{token, std::string(fragment), firstRows, model, drawn.laterRows});
    return {.token = token, .html = std::move(drawn.html), .laterRows = drawn.laterRows};
}

RenderResult Router::render(std::string_view fragment, std::uint64_t sequence, std::size_t firstRows,
                            std::uint64_t drawnAhead) {
    // Announced before the slow work, so that an older render still loading finds itself overtaken
    // at its next check.
    updateLatest(latest_, sequence);
    try {
        Route route = parseFragment(fragment);
        if (beforeLoad_) {
            beforeLoad_(route);
        }
        if (drawnAhead != 0) {
            auto ahead = takeDrawnAhead(drawnAhead, fragment, firstRows);
            // A drawing that is gone, does not fit or is out of date is no error: the code goes on
            // to load and draw the page as usual.
            if (ahead && day_.stillCurrent(*ahead->drawing)) {
                // Checked after the work and before leave() and keep(): leaving the settings
                // cancels a sign-in, which an overtaken render must not do.
                if (!isLatest(sequence)) {
                    return {.stale = true, .html = {}, .page = {}};
                }
                settings_.leave();
                keep(sequence, ahead->laterRows ? std::move(ahead->drawing) : nullptr, firstRows);
                // `html` stays empty because drawAhead has already returned it; `drawnAhead` tells
                // the caller to show that one.
                return {.stale = false,
                        .html = {},
                        .page = "day",
                        .laterRows = ahead->laterRows,
                        .drawnAhead = true};
            }
        }
        if (route.page == Page::settings) {
            auto model = settings_.load();
            std::string html = settings_.render(model);
            if (!isLatest(sequence)) {
                return {.stale = true, .html = {}, .page = {}};
            }
            day_.leave();
            // Clears the kept drawing, so a late request for the rows of the day page just left
            // gets nothing.
            keep(sequence, nullptr, 0);
            return {.stale = false, .html = std::move(html), .page = "settings"};
        }
        // Without a search page the route falls through to the day page, with no date or other
        // choice set.
        if (route.page == Page::search && search_) {
            auto model = search_->load(route.search);
            std::string html = search_->render(model);
            if (!isLatest(sequence)) {
                return {.stale = true, .html = {}, .page = {}};
            }
            day_.leave();
            settings_.leave();
            keep(sequence, nullptr, 0);
            return {.stale = false, .html = std::move(html), .page = "search"};
        }
        auto model = std::make_shared<DayPageDrawing>(day_.load(route.day));
        auto drawn = day_.render(*model, firstRows);
        if (!isLatest(sequence)) {
            return {.stale = true, .html = {}, .page = {}};
        }
        settings_.leave();
        // The drawing is kept only if rows are left to draw. `firstRows` goes with it, so that
        // laterRows carries on where this HTML stops.
        keep(sequence, drawn.laterRows ? std::move(model) : nullptr, firstRows);
        return {.stale = false, .html = std::move(drawn.html), .page = "day", .laterRows = drawn.laterRows};
    } catch (...) {
        // Logged even when the render was overtaken, but then returned as stale, so that an old
        // failure does not cover a newer page.
        std::string message = errorMessage(std::current_exception());
        std::cerr << "Mirelda: drawing " << fragment << " failed: " << message << "\n";
        if (!isLatest(sequence)) {
            return {.stale = true, .html = {}, .page = {}};
        }
        return {.stale = false,
                .html = views::renderErrorPage("Something went wrong: " + message),
                .page = "notice"};
    }
}

}  // namespace mirelda::app
