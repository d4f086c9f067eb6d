#include "views/standup_view.h"

#include "views/calendar_names.h"
#include "views/timeline.h"

namespace mirelda::views {

namespace {

void appendKey(Html& html, const DayPage& page, const std::string& key) {
    if (auto link = ticketLink(page.jiraUrl, key, page.jiraSites)) {
        html.element("a", {{"class", "standup-key"}, {"href", *link}}, key);
    } else {
        html.element("span", {{"class", "standup-key"}}, key);
    }
}

// A line as the text writes it, with its keys as links to the tracker when one is set; the keys of
// a merged line come after it, small, so the line still reads as a sentence.
void appendLineContent(Html& html, const DayPage& page, const standup::SummaryLine& line) {
    if (line.key && !line.key->empty()) {
        appendKey(html, page, *line.key);
        html.text(" ");
    }
    html.text(line.text);
    if (line.merged()) {
        html.open("span", {{"class", "standup-keys"}}).text(" (");
        for (std::size_t i = 0; i < line.keys.size(); ++i) {
            if (i > 0) {
                html.text(", ");
            }
            appendKey(html, page, line.keys[i]);
        }
        html.text(")").close();
    }
}

void appendLines(Html& html, const DayPage& page, const std::vector<standup::SummaryLine>& lines,
                 const char* listClass) {
    html.open("ul", {{"class", listClass}});
    for (const auto& line : lines) {
        html.open("li");
        appendLineContent(html, page, line);
        html.close();
    }
    html.close();
}

void appendSection(Html& html, const DayPage& page, const standup::SummarySection& section) {
    html.open("li");
    if (section.lines.size() == 1) {
        // A lone line without a topic needs no heading, in the text as on screen.
        if (section.topic) {
            html.element("strong", *section.topic).text(" · ");
        }
        appendLineContent(html, page, section.lines.front());
    } else {
        html.element("strong", section.topic.value_or(std::string(standup::untitledTopic)));
        appendLines(html, page, section.lines, "standup-lines");
    }
    html.close();
}

void appendMeetings(Html& html, const std::vector<std::string>& meetings) {
    std::string joined;
    for (const auto& meeting : meetings) {
        joined += joined.empty() ? meeting : ", " + meeting;
    }
    html.open("li", {{"class", "standup-meetings"}})
        .element("strong", "Réunions")
        .text(" : " + joined)
        .close();
}

void appendOpenWork(Html& html, const DayPage& page, const standup::OpenWorkPlan& plan) {
    if (!plan.todo.empty()) {
        html.element("h3", {{"class", "standup-heading"}}, "À faire");
        appendLines(html, page, plan.todo, "standup-todo");
    }
    html.element("h3", {{"class", "standup-heading"}}, "Blocages");
    if (plan.blockers.empty()) {
        html.element("p", {{"class", "standup-none"}}, "Aucun");
    } else {
        appendLines(html, page, plan.blockers, "standup-blockers");
    }
}

}  // namespace

bool hasStandupBlock(const DayPage& page) {
    return !page.standup.summary.empty() || page.standup.plan.has_value();
}

void appendStandupBlock(Html& html, const DayPage& page) {
    if (!hasStandupBlock(page)) {
        return;
    }
    const auto& standup = page.standup;
    html.open("section",
              {{"id", "standup"}, {"class", "standup-block"}, {"aria-labelledby", "standup-title"}});

    html.open("div", {{"class", "standup-head"}});
    html.element("h2", {{"id", "standup-title"}, {"class", "standup-title"}}, "Stand-up");
    if (standup.plan) {
        html.element("span", {{"class", "standup-fetched"}},
                     "open work as of " + englishShortDateTime(standup.plan->fetchedAt, page.zone));
    }
    // The button carries the very text to copy, so the clipboard gets what this drawing was made of.
    html.element("button",
                 {{"id", "copy-summary"},
                  {"class", "copy-summary"},
                  {"type", "button"},
                  {"data-action", "copy-summary"},
                  {"data-text", standup.text}},
                 "Copy");
    html.close();

    if (!standup.summary.empty()) {
        html.element("h3", {{"class", "standup-day"}}, page.dayLabel);
        html.open("ul", {{"class", "standup-sections"}});
        for (const auto& section : standup.summary.sections) {
            appendSection(html, page, section);
        }
        if (!standup.summary.meetings.empty()) {
            appendMeetings(html, standup.summary.meetings);
        }
        html.close();
    }
    if (standup.plan) {
        appendOpenWork(html, page, *standup.plan);
    }
    html.close();
}

}  // namespace mirelda::views
