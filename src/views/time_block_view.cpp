/*
 * Writes the time block of a day as HTML: the total, a table with one editable row per line, a
 * form to add a line, and the rule text. appendTimeBlock draws the frame and calls appendLine for
 * each row, which gets its origin text from basisText. The figures come ready in the TimeBlock and
 * are only formatted here. The time fields of the table stand in no form, so each carries its day
 * and ticket as data attributes.
 */
#include "views/time_block_view.h"

namespace mirelda::views {

namespace {

// A corrected line that still has an estimate shows it, so the user sees what emptying the field
// goes back to; a correction with no estimate behind it reads "added".
std::string basisText(const TimesheetLine& line) {
    if (line.basis != standup::TimeBasis::correction) {
        return std::string(standup::timeBasisName(line.basis));
    }
    return line.estimate ? "corrected (estimate " + standup::durationText(*line.estimate) + ")" : "added";
}

void appendLine(Html& html, const TimeBlock& block, const TimesheetLine& line, std::size_t index,
                const std::optional<std::string>& jiraUrl, const JiraSites& sites) {
    const bool corrected = line.basis == standup::TimeBasis::correction;
    html.open("tr", {{"class", corrected ? "time-line corrected" : "time-line"}});
    html.open("td", {{"class", "time-ticket"}});
    if (line.isTicketKey) {
        auto link = ticketLink(jiraUrl, line.ticket, sites);
        html.element(link ? "a" : "span", {{"class", "ticket-key"}, {"href", link}}, line.ticket);
        if (!line.title.empty()) {
            html.element("span", {{"class", "ticket-title"}}, line.title);
        }
    } else {
        // A line that is no ticket shows its title alone; its ticket value still goes into the
        // field's label and data, which identify the line.
        html.element("span", {{"class", "time-label"}}, line.title);
    }
    html.close();
    html.open("td", {{"class", "time-minutes"}});
    // The row's position makes the id unique within the block; the day and ticket in the data
    // attributes, not the id, say which line the time belongs to.
    html.empty("input", {{"id", "time-" + std::to_string(index)},
                         {"class", "time-input"},
                         {"type", "text"},
                         {"inputmode", "text"},
                         {"size", "7"},
                         {"value", standup::durationText(line.minutes)},
                         {"autocomplete", "off"},
                         {"spellcheck", "false"},
                         {"aria-label", "Time for " + line.ticket},
                         {"title", "Type a time such as 1:30 or 90; empty goes back to the estimate"},
                         {"data-day", block.day},
                         {"data-ticket", line.ticket}});
    html.close();
    html.element("td", {{"class", "time-basis"}}, basisText(line));
    html.element("td", {{"class", "time-description"}, {"title", line.description}, {"lang", "fr"}},
                 line.description);
    html.close();
}

}  // namespace

void appendTimeBlock(Html& html, const TimeBlock& block, const std::optional<std::string>& jiraUrl,
                     const JiraSites& sites) {
    html.open("section", {{"id", "time-block"}, {"class", "time-block"}, {"aria-labelledby", "time-title"}});
    html.open("div", {{"class", "time-head"}});
    html.element("h2", {{"id", "time-title"}, {"class", "time-title"}, {"lang", "fr"}}, "Temps");
    html.element("span", {{"id", "time-total"}, {"class", "time-total"}},
                 "Total " + standup::durationText(block.total));
    html.close();

    // An empty day gets a sentence in place of the table, and the form after it is still drawn, so
    // a first line can be added.
    if (block.lines.empty()) {
        html.element("p", {{"class", "time-empty"}}, "No time counted for this day.");
    } else {
        html.open("table", {{"class", "time-lines"}});
        html.open("thead").open("tr");
        html.element("th", {{"scope", "col"}}, "Ticket");
        html.element("th", {{"scope", "col"}}, "Time");
        html.element("th", {{"scope", "col"}}, "From");
        html.element("th", {{"scope", "col"}}, "What was done");
        html.close().close();
        html.open("tbody");
        for (std::size_t i = 0; i < block.lines.size(); ++i) {
            appendLine(html, block, block.lines[i], i, jiraUrl, sites);
        }
        html.close();
        html.close();
    }

    html.open("form", {{"id", "time-add"}, {"class", "time-add"}, {"data-day", block.day}});
    // The length limit is the store's own constant, so the field follows it if it changes.
    html.empty("input", {{"id", "time-add-ticket"},
                         {"type", "text"},
                         {"maxlength", std::to_string(store::maxCorrectionTicketLength)},
                         {"placeholder", "Ticket or line"},
                         {"autocomplete", "off"},
                         {"spellcheck", "false"},
                         {"aria-label", "Ticket or line to add"}});
    html.empty("input", {{"id", "time-add-time"},
                         {"type", "text"},
                         {"size", "7"},
                         {"placeholder", "1:30"},
                         {"autocomplete", "off"},
                         {"aria-label", "Time of the line to add"}});
    html.element("button", {{"id", "time-add-button"}, {"type", "submit"}}, "Add line");
    html.close();

    html.open("details", {{"class", "time-rule"}});
    html.element("summary", "How the time is estimated");
    // The rule comes from the block, so the text describes the one its lines were built under.
    html.element("p", {{"id", "time-rule-text"}}, standup::timeRuleText(block.rule));
    html.close();
    html.close();
}

}  // namespace mirelda::views
