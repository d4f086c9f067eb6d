/*
 * Assembles a stand-up from its events and work items: day summaries first, then the open work
 * plan, then the request links, and the text last. The text is written from the very summaries and
 * plan placed in the model, so whatever changes the plan must run before it. buildStandup handles
 * a single day, while buildSpanStandup gathers several days around one plan and can also tell how
 * that plan has moved since the last copy.
 */
#include "standup/standup.h"

#include "standup/open_work_continuity.h"

#include <string_view>

namespace mirelda::standup {

namespace {

DaySummary summaryOf(const std::vector<store::Event>& events,
                     const std::shared_ptr<const StandupSources>& sources) {
    // The sources may be null; the summary is then built without known titles or scopes instead of
    // being left out.
    if (sources) {
        return buildDaySummary(events, sources->titles, sources->scopes);
    }
    return buildDaySummary(events, {}, ScopeIndex{});
}

bool isWebAddress(std::string_view url) {
    return url.starts_with("https://") || url.starts_with("http://");
}

// "!45 Fix the totals" -> "!45"; "#12 Add" -> "#12"; empty when the title names no request.
std::string_view requestNumber(std::string_view title, char mark) {
    if (title.size() < 2 || title[0] != mark) {
        return {};
    }
    std::size_t end = 1;
    while (end < title.size() && title[end] >= '0' && title[end] <= '9') {
        ++end;
    }
    // At least one digit must follow the mark: for "!abc" `end` stays at 1 and the result is
    // empty. The view points into `title`.
    return end > 1 ? title.substr(0, end) : std::string_view{};
}

void addRequestLink(std::map<std::string, std::string, std::less<>>& links, std::string_view type,
                    std::string_view title, const std::optional<std::string>& url) {
    if (!url || !isWebAddress(*url)) {
        return;
    }
    // Work items arrive here with their kind ("mr", "review") and events with their type
    // ("mr_merged", "review"), so the test covers both spellings.
    if (type.starts_with("mr_") || type == "mr" || type == "review") {
        if (auto number = requestNumber(title, '!'); !number.empty()) {
            // emplace leaves an existing label alone, so the first address seen for it stays.
            links.emplace("MR " + std::string(number), *url);
        }
    } else if (type.starts_with("pr_")) {
        if (auto number = requestNumber(title, '#'); !number.empty()) {
            links.emplace("PR " + std::string(number), *url);
        }
    }
}

std::map<std::string, std::string, std::less<>> requestLinksOf(const std::vector<store::Event>& events,
                                                               const std::vector<store::WorkItem>& items) {
    std::map<std::string, std::string, std::less<>> links;
    // Work items go first, so where an event names the same label, the item's address is the one
    // kept.
    for (const auto& item : items) {
        addRequestLink(links, item.kind, item.title, item.url);
    }
    for (const auto& event : events) {
        addRequestLink(links, event.type, event.title, event.url);
    }
    return links;
}

}  // namespace

std::string standupText(const std::vector<StandupDayPart>& days, const std::optional<OpenWorkPlan>& plan,
                        const std::vector<std::string>& closingLines) {
    std::vector<std::string> paragraphs;
    for (const auto& day : days) {
        // A day with nothing to tell gives an empty part, which is skipped so that it leaves no
        // blank paragraph.
        if (std::string part = dayPartText(day.label, day.summary); !part.empty()) {
            paragraphs.push_back(std::move(part));
        }
    }
    if (plan) {
        auto open = openWorkParagraphs(*plan);
        paragraphs.insert(paragraphs.end(), open.begin(), open.end());
    }
    if (!closingLines.empty()) {
        // The closing lines are joined by single newlines into one paragraph; as separate
        // paragraphs they would be set apart by blank lines.
        std::string closing;
        for (const auto& line : closingLines) {
            closing += (closing.empty() ? "" : "\n") + line;
        }
        paragraphs.push_back(std::move(closing));
    }
    return joinParagraphs(paragraphs);
}

Standup buildStandup(const StandupInput& input, base::Instant now) {
    Standup standup;
    standup.summary = summaryOf(input.events, input.sources);
    // When open work is left out the plan stays unset, and the text then has no open work
    // paragraphs at all, not even the one that says there are no blockers.
    if (input.openWork == OpenWorkMode::included) {
        standup.plan = buildOpenWorkPlan(input.events, input.workItems, now);
    }
    if (!standup.summary.empty()) {
        standup.days.push_back({.day = {}, .label = input.dayLabel, .summary = standup.summary});
    }
    // The links follow the same choice as the plan: without open work they come from the events
    // alone.
    standup.requestLinks = requestLinksOf(input.events, input.openWork == OpenWorkMode::included
                                                            ? input.workItems
                                                            : std::vector<store::WorkItem>{});
    standup.text = summaryText(input.dayLabel, standup.summary, standup.plan);
    return standup;
}

Standup buildSpanStandup(const SpanStandupInput& input, base::Instant now) {
    Standup standup;
    std::vector<store::Event> everyEvent;
    for (const auto& day : input.days) {
        auto summary = summaryOf(day.events, input.sources);
        // This copy must be taken before the summary is moved into `days` just below.
        if (input.days.size() == 1) {
            standup.summary = summary;
        }
        if (!summary.empty()) {
            standup.days.push_back({.day = day.day, .label = day.label, .summary = std::move(summary)});
        }
        // The plan is built once from the events of the whole span, so a ticket worked on during
        // any of its days counts as worked on.
        everyEvent.insert(everyEvent.end(), day.events.begin(), day.events.end());
    }
    if (input.openWork == OpenWorkMode::included) {
        standup.plan = buildOpenWorkPlan(everyEvent, input.workItems, now);
        // The comparison needs a previous stand-up that has `openWorkShown` set; against an empty
        // list every line would read "nouveau". `today` and `zone` are read only here, so they
        // matter only when `previous` is given.
        if (standup.plan && input.previous && input.previous->openWorkShown) {
            tellContinuity(*standup.plan, *input.previous, everyEvent, input.today, input.zone);
        }
    }
    standup.closingLines = input.closingLines;
    standup.requestLinks =
        requestLinksOf(everyEvent, input.openWork == OpenWorkMode::included ? input.workItems
                                                                            : std::vector<store::WorkItem>{});
    standup.text = standupText(standup.days, standup.plan, input.closingLines);
    return standup;
}

}  // namespace mirelda::standup
