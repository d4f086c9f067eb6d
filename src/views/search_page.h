#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "store/search_result.h"
#include "store/work_item.h"
#include "views/html.h"
#include "views/timeline.h"

namespace mirelda::views {

// Rows the search page shows at most; the rest are counted.
inline constexpr std::size_t searchRowLimit = 200;

// The search page's parameters from the fragment "#/search?q=…&day=yyyy-MM-dd": the text typed, and
// the day page the search started from (what "Back" returns to).
struct SearchPageParams {
    std::string text;
    std::optional<std::string> day;
};

// Where a searched word shows in a text, in bytes.
struct TextMark {
    std::size_t offset = 0;
    std::size_t size = 0;

    bool operator==(const TextMark&) const = default;
};

// The words of `text` that a term asks for: a whole word equal to one of the term's words, ignoring
// case, or starting with the term's last word when that one is a prefix.
std::vector<TextMark> matchMarks(std::string_view text, const std::vector<store::SearchTerm>& terms);

// A text with its marks, as the page writes it.
struct MarkedText {
    std::string text;
    std::vector<TextMark> marks;
};

// One result, drawn as the timeline draws a row of one event.
struct SearchRow {
    TimelineRow row;
    std::string time;    // "HH:mm"
    std::string action;  // "pr opened", "call"...
    MarkedText title;
    std::optional<std::string> link;
    MarkedText secondary;
    std::string tooltip;
    std::optional<TicketCell> ticket;
    MarkedText ticketKey;
    MarkedText ticketTitle;
};

struct SearchDay {
    std::string date;     // "yyyy-MM-dd"
    std::string heading;  // "Monday, 3 March 2025"
    std::string link;     // the day page of that day
    std::vector<SearchRow> rows;
};

struct SearchPage {
    SearchPageParams params;
    bool searched = false;  // false when the text holds nothing to search for
    std::vector<SearchDay> days;
    std::size_t shown = 0;
    std::int64_t total = 0;
    bool totalCapped = false;  // more than `total` match
    std::string backLink;      // the day the search started from, or the stand-up day
    store::SearchIndexProgress index;
    std::vector<std::string> notes;  // words left out, unreadable events (store::searchNotes)
};

// Groups the results (newest first) by their day in `zone`.
SearchPage buildSearchPage(const SearchPageParams& params, const store::SearchResult& result,
                           const store::TicketTitleMap& tickets, const std::optional<std::string>& jiraUrl,
                           base::Zone zone);

// "12 results", "1 result", "No event matches …".
std::string searchCountText(const SearchPage& page);
// "37 more not shown: add words to narrow the search." when results were left out.
std::optional<std::string> searchMoreText(const SearchPage& page);
// "The search index is being prepared (42 %): …" while the index is filled after an upgrade; the
// page and the command line say the same.
std::optional<std::string> searchPreparingText(const store::SearchIndexProgress& index);

// The search field of the page headers: `/` focuses it; submitting opens the search page. `day` is
// the day page on screen, which "Back" on the search page returns to.
void appendSearchField(Html& html, std::string_view text, const std::optional<std::string>& day);

std::string renderSearchPage(const SearchPage& page, const std::string& jobStatus);

}  // namespace mirelda::views
