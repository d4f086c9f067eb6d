/*
 * Turns a search result into a page model and then into HTML in which the matching words are
 * marked. buildSearchPage groups the events by day and passes the shown texts through matchMarks,
 * which returns byte ranges; renderSearchPage writes the model and appendMarked cuts the texts at
 * those ranges. Each event becomes a timeline row of its own, so the timeline's functions describe
 * it. The sentences about counts and the index come from separate functions that read the model.
 */
#include "views/search_page.h"

#include "base/text.h"
#include "standup/unicode_text.h"
#include "views/calendar_names.h"
#include "views/day_page_model.h"
#include "views/page_chrome.h"

namespace mirelda::views {

namespace {

namespace unicode = standup::unicode;

bool isMarkWordCharacter(char32_t c) {
    return unicode::isLetter(c) || unicode::isDecimalDigit(c) || unicode::isCaseTransparent(c);
}

// Expects the word in lower case already. Each word of a term is compared by itself, so the words
// of a phrase are marked wherever they stand, not just side by side.
bool wordMatches(const std::string& word, const std::vector<store::SearchTerm>& terms) {
    for (const auto& term : terms) {
        for (std::size_t k = 0; k < term.words.size(); ++k) {
            auto wanted = unicode::toLower(term.words[k]);
            // Only the last word of a prefix term may be a beginning. With the words "merge" and
            // "req", "request" matches but "merged" does not, since "merge" has to match whole.
            bool prefix = term.prefix && k + 1 == term.words.size();
            if (prefix ? word.starts_with(wanted) : word == wanted) {
                return true;
            }
        }
    }
    return false;
}

MarkedText marked(std::string text, const std::vector<store::SearchTerm>& terms) {
    // The marks are found before the text is moved away. They hold offsets, not pointers, so they
    // still fit the moved text.
    auto marks = matchMarks(text, terms);
    return MarkedText{.text = std::move(text), .marks = std::move(marks)};
}

// Writes the text with each mark as a <mark>: every piece still goes through the builder's escaping.
void appendMarked(Html& html, const MarkedText& marked) {
    // Needs marks in ascending order without overlap, as matchMarks returns them; otherwise the
    // subtraction below would wrap around. For "Fix login bug" with a mark at 4 of size 5 it
    // writes "Fix ", then "login" as the mark, then " bug" from 9 on.
    std::size_t at = 0;
    for (const auto& mark : marked.marks) {
        html.text(std::string_view(marked.text).substr(at, mark.offset - at));
        html.element("mark", std::string_view(marked.text).substr(mark.offset, mark.size));
        at = mark.offset + mark.size;
    }
    html.text(std::string_view(marked.text).substr(at));
}

void appendResultRow(Html& html, const SearchRow& row) {
    // Search rows are built with exactly one event, so the first is the whole row.
    const auto& event = row.row.events.front();
    html.open("tr", {{"class", "row search-row"}});
    html.element("td", {{"class", "cell-time"}}, row.time);
    html.element("td", {{"class", "cell-tool " + sourceClass(event.source)}}, event.source);
    html.element("td", {{"class", "cell-action"}}, row.action);

    html.open("td", {{"class", "cell-description"}, {"title", row.tooltip}});
    // One attribute list serves both tags: without a link the href has no value and is left out,
    // which leaves a plain span.
    html.open(row.link ? "a" : "span", {{"class", "event-title"}, {"href", row.link}});
    appendMarked(html, row.title);
    html.close();
    if (!row.secondary.text.empty()) {
        html.open("span", {{"class", "secondary"}});
        appendMarked(html, row.secondary);
        html.close();
    }
    html.close();

    // The cell is written even without a ticket, so the row keeps its five columns.
    html.open("td", {{"class", "cell-ticket"}});
    if (row.ticket) {
        html.open(row.ticket->link ? "a" : "span",
                  {{"class", "ticket"}, {"href", row.ticket->link}, {"title", row.ticket->tooltip}});
        html.open("span", {{"class", "ticket-key"}});
        appendMarked(html, row.ticketKey);
        html.close();
        // The ticket itself is asked whether it has a title, because the marked copy holds an
        // empty text when there is none.
        if (row.ticket->title) {
            html.open("span", {{"class", "ticket-title"}});
            appendMarked(html, row.ticketTitle);
            html.close();
        }
        html.close();
    }
    html.close();
    html.close();
}

}  // namespace

std::vector<TextMark> matchMarks(std::string_view text, const std::vector<store::SearchTerm>& terms) {
    std::vector<TextMark> marks;
    // Walks the text by whole characters but reports bytes, which is what substr needs. "Été" is
    // three characters and gives a mark of size 5, as both accented letters take two bytes.
    auto characters = unicode::characters(text);
    std::size_t i = 0;
    while (i < characters.size()) {
        if (!isMarkWordCharacter(characters[i].codePoint)) {
            ++i;
            continue;
        }
        std::size_t start = i;
        // Leaves i on the first character after the word, so characters[i - 1] below is the word's
        // last. The word has at least one character, so that index is valid.
        while (i < characters.size() && isMarkWordCharacter(characters[i].codePoint)) {
            ++i;
        }
        std::size_t offset = characters[start].offset;
        std::size_t end = characters[i - 1].offset + characters[i - 1].size;
        // The lower-case copy serves the comparison alone. Changing case can change the byte
        // length, so offset and size are taken from the original text.
        if (wordMatches(unicode::toLower(text.substr(offset, end - offset)), terms)) {
            marks.push_back(TextMark{.offset = offset, .size = end - offset});
        }
    }
    return marks;
}

SearchPage buildSearchPage(const SearchPageParams& params, const store::SearchResult& result,
                           const store::TicketTitleMap& tickets, const std::optional<std::string>& jiraUrl,
                           base::Zone zone) {
    SearchPage page{.params = params,
                    .searched = !result.query.match.empty(),
                    .days = {},
                    .shown = result.events.size(),
                    .total = result.total,
                    .totalCapped = result.totalCapped,
                    .backLink = dayLink({{"date", params.day}}),
                    .index = result.index,
                    .notes = store::searchNotes(result)};
    const auto& terms = result.query.terms;
    for (const auto& event : result.events) {
        auto day = base::formatDay(event.occurredAt, zone);
        // Compares with the last day alone, so the events must come with each day's together; a
        // day that returned later would get a second group.
        if (page.days.empty() || page.days.back().date != day) {
            page.days.push_back(SearchDay{.date = day,
                                          .heading = englishLongDay(event.occurredAt, zone),
                                          .link = dayLink({{"date", day}}),
                                          .rows = {}});
        }
        // Wrapping the single event in a row lets describeRow, ticketCell and actionText be used
        // as they are. Nothing is merged here, so each hit keeps its own line.
        TimelineRow timelineRow{.events = {event}};
        auto description = describeRow(timelineRow, zone);
        auto ticket = ticketCell(timelineRow, tickets, jiraUrl);
        // Without a ticket, or without a ticket title, an empty text is marked, which gives no
        // marks.
        SearchRow row{.row = timelineRow,
                      .time = clockTime(event.occurredAt, zone),
                      .action = actionText(timelineRow),
                      .title = marked(description.title, terms),
                      .link = description.link,
                      .secondary = marked(description.secondary, terms),
                      .tooltip = description.tooltip,
                      .ticket = ticket,
                      .ticketKey = marked(ticket ? ticket->key : std::string(), terms),
                      .ticketTitle = marked(ticket ? ticket->title.value_or("") : std::string(), terms)};
        page.days.back().rows.push_back(std::move(row));
    }
    return page;
}

// Also fills the table's empty row, so the header and the table give the same sentence. The order
// of the tests matters: before any search the total says nothing, and the hint must win over the
// "no event" sentence.
std::string searchCountText(const SearchPage& page) {
    if (!page.searched) {
        return "Type words to search every day: each word finds the words it starts, a ticket key finds that "
               "key, quotes find a phrase.";
    }
    if (page.total == 0) {
        return "No event matches “" + base::quotedStart(page.params.text) + "”.";
    }
    return (page.totalCapped ? "More than " : "") + std::to_string(page.total) +
           (page.total == 1 ? " result" : " results");
}

std::optional<std::string> searchMoreText(const SearchPage& page) {
    // The shown count is made signed before subtracting, so a total below it gives a negative
    // number and no sentence instead of a huge one. With 50 shown of 120 the text names 70.
    auto more = page.total - static_cast<std::int64_t>(page.shown);
    if (more <= 0) {
        return std::nullopt;
    }
    return (page.totalCapped ? "More than " : "") + std::to_string(more) +
           " more not shown: add words to narrow the search.";
}

std::optional<std::string> searchPreparingText(const store::SearchIndexProgress& index) {
    if (index.complete) {
        return std::nullopt;
    }
    return "The search index is being prepared (" + std::to_string(index.percent) +
           " %): results may be missing until it is done.";
}

// The text is written back as the field's value, so the words stay in place after a search.
// Without a day the data-day attribute is left out.
void appendSearchField(Html& html, std::string_view text, const std::optional<std::string>& day) {
    html.open("form", {{"id", "search-form"}, {"class", "search-form"}, {"role", "search"}})
        .empty("input", {{"id", "search-field"},
                         {"class", "search-field"},
                         {"type", "search"},
                         {"name", "q"},
                         {"value", std::string(text)},
                         {"placeholder", "Search  /"},
                         {"aria-label", "Search all days"},
                         {"title", "Search every day's events (/)"},
                         {"autocomplete", "off"},
                         {"spellcheck", "false"},
                         {"data-day", day}})
        .close();
}

std::string renderSearchPage(const SearchPage& page, const std::string& jobStatus) {
    Html html;
    html.open("header", {{"class", "page-header search-header"}});
    appendBrand(html);
    html.open("div", {{"class", "day-heading"}})
        .element("h1", {{"id", "search-title"}, {"class", "day-title"}}, "Search")
        .element("span", {{"id", "search-count"}, {"class", "day-counts"}}, searchCountText(page))
        .close();
    html.open("div", {{"class", "header-actions"}});
    appendSearchField(html, page.params.text, page.params.day);
    // The label tests the same day the link was built from in buildSearchPage, so the two agree.
    html.element("a", {{"id", "search-back"}, {"class", "back-link"}, {"href", page.backLink}},
                 page.params.day ? "‹ Back to the day" : "‹ Back to the stand-up day");
    html.element(
        "a", {{"class", "settings-link"}, {"href", "#/settings"}, {"title", "Sources, accounts and history"}},
        "Settings");
    html.close();
    html.close();

    html.open("main", {{"class", "page-main search-page"}});
    if (auto preparing = searchPreparingText(page.index)) {
        html.element("p", {{"id", "search-preparing"}, {"class", "search-more"}, {"role", "status"}},
                     *preparing);
    }
    for (const auto& note : page.notes) {
        html.element("p", {{"class", "search-more search-note"}}, note);
    }
    html.open("table", {{"id", "search-results"}, {"class", "timeline search-results"}});
    html.open("thead").open("tr");
    appendTimelineHeadings(html);
    html.close().close();
    for (const auto& day : page.days) {
        // One tbody per day makes the day a row group, which is what the heading's "rowgroup"
        // scope refers to. Its colspan must equal the number of headings from
        // appendTimelineHeadings.
        html.open("tbody", {{"class", "search-day"}});
        html.open("tr", {{"class", "search-day-row"}})
            .open("th", {{"colspan", "5"}, {"class", "search-day-heading"}, {"scope", "rowgroup"}})
            .element("a", {{"class", "search-day-link"}, {"href", day.link}}, day.heading)
            .close()
            .close();
        for (const auto& row : day.rows) {
            appendResultRow(html, row);
        }
        html.close();
    }
    // Keeps the table from standing without a body row, both before a search and when nothing was
    // found.
    if (page.days.empty()) {
        html.open("tbody")
            .open("tr", {{"class", "empty-row"}})
            .element("td", {{"colspan", "5"}, {"class", "empty"}}, searchCountText(page))
            .close()
            .close();
    }
    html.close();
    if (auto more = searchMoreText(page)) {
        html.element("p", {{"id", "search-more"}, {"class", "search-more"}}, *more);
    }
    html.close();

    html.open("footer", {{"class", "page-footer"}});
    appendFooterControls(html, jobStatus);
    html.close();
    return html.str();
}

}  // namespace mirelda::views
