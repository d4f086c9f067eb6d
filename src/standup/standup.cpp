#include "standup/standup.h"

#include "standup/open_work_continuity.h"

namespace mirelda::standup {

namespace {

DaySummary summaryOf(const std::vector<store::Event>& events,
                     const std::shared_ptr<const StandupSources>& sources) {
    if (sources) {
        return buildDaySummary(events, sources->titles, sources->scopes);
    }
    return buildDaySummary(events, {}, ScopeIndex{});
}

}  // namespace

std::string standupText(const std::vector<StandupDayPart>& days, const std::optional<OpenWorkPlan>& plan,
                        const std::vector<std::string>& closingLines) {
    std::vector<std::string> paragraphs;
    for (const auto& day : days) {
        if (std::string part = dayPartText(day.label, day.summary); !part.empty()) {
            paragraphs.push_back(std::move(part));
        }
    }
    if (plan) {
        auto open = openWorkParagraphs(*plan);
        paragraphs.insert(paragraphs.end(), open.begin(), open.end());
    }
    if (!closingLines.empty()) {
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
    if (input.openWork == OpenWorkMode::included) {
        standup.plan = buildOpenWorkPlan(input.events, input.workItems, now);
    }
    if (!standup.summary.empty()) {
        standup.days.push_back({.day = {}, .label = input.dayLabel, .summary = standup.summary});
    }
    standup.text = summaryText(input.dayLabel, standup.summary, standup.plan);
    return standup;
}

Standup buildSpanStandup(const SpanStandupInput& input, base::Instant now) {
    Standup standup;
    std::vector<store::Event> everyEvent;
    for (const auto& day : input.days) {
        auto summary = summaryOf(day.events, input.sources);
        if (input.days.size() == 1) {
            standup.summary = summary;
        }
        if (!summary.empty()) {
            standup.days.push_back({.day = day.day, .label = day.label, .summary = std::move(summary)});
        }
        everyEvent.insert(everyEvent.end(), day.events.begin(), day.events.end());
    }
    if (input.openWork == OpenWorkMode::included) {
        standup.plan = buildOpenWorkPlan(everyEvent, input.workItems, now);
        if (standup.plan && input.previous && input.previous->openWorkShown) {
            tellContinuity(*standup.plan, *input.previous, everyEvent, input.today, input.zone);
        }
    }
    standup.text = standupText(standup.days, standup.plan, input.closingLines);
    return standup;
}

}  // namespace mirelda::standup
