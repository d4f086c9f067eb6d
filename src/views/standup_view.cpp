/*
 * Writes the stand-up section of the day page as HTML, and the sentence that says which days it
 * spans. The way in is appendStandupBlock: once hasStandupBlock agrees, it writes the head with
 * the copy button, the span control, one list per day, then the open work. The Html writer is the
 * state the helpers share, and it holds the open elements, so a helper closes what it opened
 * before it returns. The sentence, the date fields and the copy button take their days from the
 * same page.standupSpan.
 */
#include "views/standup_view.h"

#include "views/calendar_names.h"
#include "views/standup_formats.h"
#include "views/timeline.h"

#include "base/time.h"
#include "standup/standup_span.h"

namespace mirelda::views {

using base::dayText;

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
    // A key can be present and empty, so both are tested: an empty one would leave an empty link
    // or span and a stray space before the text.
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

// The lists of open work name their language here; those of a section pass none, as they lie
// inside a list already marked French.
void appendLines(Html& html, const DayPage& page, const std::vector<standup::SummaryLine>& lines,
                 const char* listClass, std::optional<std::string> lang = std::nullopt) {
    html.open("ul", {{"class", listClass}, {"lang", std::move(lang)}});
    for (const auto& line : lines) {
        html.open("li");
        appendLineContent(html, page, line);
        html.close();
    }
    html.close();
}

// A section with one line is written on one row, "topic · line"; with more, the topic becomes a
// heading over a nested list. An empty section takes the second way too, so front() is read only
// when there is a line.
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

// Joins the names into one item: "Daily" and "Review" give "Réunions : Daily, Review". An empty
// list would still give the heading, so the caller checks for it first.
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

// An empty to-do list drops its heading, while "Blocages" stays with "Aucun" under it, so having
// no blocker is said outright.
void appendOpenWork(Html& html, const DayPage& page, const standup::OpenWorkPlan& plan) {
    // The open work is French, as the stand-up text is.
    if (!plan.todo.empty()) {
        html.element("h3", {{"class", "standup-heading"}, {"lang", "fr"}}, "À faire");
        appendLines(html, page, plan.todo, "standup-todo", "fr");
    }
    html.element("h3", {{"class", "standup-heading"}, {"lang", "fr"}}, "Blocages");
    if (plan.blockers.empty()) {
        html.element("p", {{"class", "standup-none"}, {"lang", "fr"}}, "Aucun");
    } else {
        appendLines(html, page, plan.blockers, "standup-blockers", "fr");
    }
}

// "yyyy-MM-dd"; empty for a page drawn without a span.

// "Friday, 3 January" (with its year when `withYear`).
std::string englishDay(date::year_month_day day, bool withYear) {
    // The weekday is worked out from the count of days, which needs a real calendar date;
    // spanDaysText checks both ends with ok() before it comes here.
    std::string text = std::string(englishWeekday(date::weekday(date::sys_days(day)))) + ", " +
                       std::to_string(static_cast<unsigned>(day.day())) + " " +
                       std::string(englishMonth(day.month()));
    if (withYear) {
        text += " " + std::to_string(static_cast<int>(day.year()));
    }
    return text;
}

// "Friday, 3 January 2025", or "Friday, 3 January – Monday, 6 January 2025".
std::string spanDaysText(const base::DaySpan& days) {
    if (!days.first.ok() || !days.last.ok()) {
        return {};
    }
    if (days.singleDay()) {
        return englishDay(days.first, true);
    }
    // The first day names its year only when the two years differ, as in "Tuesday, 31 December
    // 2024 – Friday, 3 January 2025".
    return englishDay(days.first, days.first.year() != days.last.year()) + " – " +
           englishDay(days.last, true);
}

}  // namespace

std::string standupSpanText(const DayPage& page) {
    const auto& span = page.standupSpan;
    if (span.choice != StandupSpanChoice::sinceLast) {
        return "Covers " + spanDaysText(span.days) + ".";
    }
    // Only a since-last span gets here, and lastCopyAt tells whether there is a copy to start
    // from; without one, the text below explains the day that was taken instead.
    if (span.lastCopyAt) {
        return "Since the stand-up copied " + englishShortDateTime(*span.lastCopyAt, page.zone) + ": " +
               spanDaysText(span.days) + ".";
    }
    return "No stand-up copied in the last " + std::to_string(standup::sinceLastGapDays) +
           " days: the last working day with activity, " + spanDaysText(span.days) + ".";
}

namespace {

struct SpanOption {
    StandupSpanChoice choice;
    const char* label;
};
// The order here is the order on screen. A choice missing from this table would leave no option
// selected, and the browser would then show the first one whatever the span.
constexpr SpanOption spanOptions[] = {
    {StandupSpanChoice::sinceLast, "Since the last stand-up"},
    {StandupSpanChoice::day, "This day"},
    {StandupSpanChoice::week, "This week"},
    {StandupSpanChoice::range, "Days…"},
};

// The span control: the spans offered, and the two days of a range, shown once it is picked. The page
// script turns a choice into the page's link (ui/assets/app.js, bindStandupSpan).
void appendSpanControl(Html& html, const DayPage& page) {
    const auto& span = page.standupSpan;
    bool range = span.choice == StandupSpanChoice::range;
    // The form's fields hold only the span, so the day, the picked month and the highlighted-only
    // mode of the page travel as data beside them.
    html.open("form",
              {{"id", "standup-span"},
               {"class", "standup-span"},
               {"data-date", base::formatDay(page.date, page.zone)},
               {"data-month", page.pickedMonth},
               {"data-highlighted", page.onlyHighlighted ? std::optional<std::string>("1") : std::nullopt}});
    html.element("label", {{"for", "standup-span-choice"}}, "Span");
    html.open("select", {{"id", "standup-span-choice"}, {"name", "standup"}});
    for (const auto& option : spanOptions) {
        html.element("option",
                     {{"value", std::string(standupSpanName(option.choice))},
                      flagAttribute("selected", option.choice == span.choice)},
                     option.label);
    }
    html.close();
    std::string today = base::formatDay(page.today, page.zone);
    // The two date fields are filled whatever the choice and only hidden, so when the range is
    // picked they start from the days now shown.
    html.open("span", {{"id", "standup-range"}, {"class", "standup-range"}, flagAttribute("hidden", !range)});
    html.element("label", {{"for", "standup-from"}}, "From");
    // The first day must be given before the browser submits the form, while the last may be left
    // empty; both stop at today, taken in the page's zone.
    html.empty("input", {{"id", "standup-from"},
                         {"type", "date"},
                         {"name", "from"},
                         {"value", dayText(span.days.first)},
                         {"max", today},
                         flagAttribute("required", true)});
    html.element("label", {{"for", "standup-to"}}, "To");
    html.empty("input", {{"id", "standup-to"},
                         {"type", "date"},
                         {"name", "to"},
                         {"value", dayText(span.days.last)},
                         {"max", today}});
    html.element("button", {{"id", "standup-range-show"}, {"type", "submit"}}, "Show");
    html.close();
    html.close();
}

}  // namespace

// For a single day, any one of the three kinds of content is enough. With another choice the block
// is drawn even with no content, and can then hold little more than the span control and a line
// saying there is nothing to tell.
bool hasStandupBlock(const DayPage& page) {
    // A span picked on purpose keeps its block, so that another can be picked from it.
    return !page.standup.summary.empty() || !page.standup.days.empty() || page.standup.plan.has_value() ||
           page.standupSpan.choice != StandupSpanChoice::day;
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
    // The button carries the very text to copy, so the clipboard gets what this drawing was made of,
    // and the span it tells, which the copy stores.
    const auto& span = page.standupSpan;
    // The formats are all worked out while drawing, so picking another one finds its text on the
    // page already. With no plain text the button is disabled; the start instant is given only for
    // a span that has one.
    html.element(
        "button",
        {{"id", "copy-summary"},
         {"class", "copy-summary"},
         {"type", "button"},
         {"data-action", "copy-summary"},
         {"data-text", standup.text},
         {"data-from", dayText(span.days.first)},
         {"data-to", dayText(span.days.last)},
         {"data-after", span.after ? std::optional<std::string>(base::toDbTime(*span.after)) : std::nullopt},
         {"data-highlighted", page.onlyHighlighted ? std::optional<std::string>("1") : std::nullopt},
         {"data-html", standupInFormat(page, StandupFormat::html)},
         {"data-markdown", standupInFormat(page, StandupFormat::markdown)},
         {"data-slack", standupInFormat(page, StandupFormat::slack)},
         flagAttribute("disabled", standup.text.empty())},
        "Copy");
    // What Copy puts on the clipboard; the page remembers the last choice.
    html.element("label", {{"for", "copy-format"}, {"class", "copy-format-label"}}, "as");
    html.open("select", {{"id", "copy-format"}, {"class", "copy-format"}});
    for (auto [value, label] : {std::pair{"rich", "Rich text"}, std::pair{"plain", "Plain text"},
                                std::pair{"markdown", "Markdown"}, std::pair{"slack", "Slack"}}) {
        html.element("option", {{"value", std::string(value)}}, label);
    }
    html.close();
    html.close();

    appendSpanControl(html, page);
    html.element("p", {{"id", "standup-span-text"}, {"class", "standup-span-text"}}, standupSpanText(page));

    auto days = standupDayParts(page);
    for (const auto& day : days) {
        html.element("h3", {{"class", "standup-day"}, {"lang", "fr"}}, day.label);
        html.open("ul", {{"class", "standup-sections"}, {"lang", "fr"}});
        for (const auto& section : day.summary.sections) {
            appendSection(html, page, section);
        }
        if (!day.summary.meetings.empty()) {
            appendMeetings(html, day.summary.meetings);
        }
        html.close();
    }
    // The line is left out when there is a plan, even with no day to tell, because appendOpenWork
    // writes at least the "Blocages" part.
    if (days.empty() && !standup.plan) {
        html.element("p", {{"class", "standup-none"}}, "Nothing to tell for these days.");
    }
    if (standup.plan) {
        appendOpenWork(html, page, *standup.plan);
    }
    if (page.coverageNote) {
        html.element("p", {{"class", "standup-coverage"}, {"lang", "fr"}}, *page.coverageNote);
    }
    html.close();
}

}  // namespace mirelda::views
