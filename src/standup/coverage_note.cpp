/*
 * Turns the stored records of a day's collections into one kind of gap per configured source, then
 * words the gaps of several days as a single French line. dayCoverageOf judges one day, and
 * coverageNote takes such results for many days, groups them by wording and gives each group its
 * list of days. Nothing is kept between calls, and the current time is passed in, so the same
 * input gives the same answer.
 */
#include "standup/coverage_note.h"

#include <algorithm>
#include <string_view>

#include "standup/french_dates.h"

namespace mirelda::standup {

namespace {

// The first matching test wins, so their order matters: a failed record stays failed whatever gap
// it carries, and a partial record with the commitsOnly gap is told as commits only, not as a
// failed step.
SourceCoverage fromRecord(const store::DayCoverage& record, const CoverageSource& source, base::Instant now) {
    SourceCoverage coverage{.source = source.key,
                            .label = source.label,
                            .kind = CoverageKind::complete,
                            .detail = record.detail,
                            .collectedAt = record.collectedAt,
                            .coveredUntil = record.coveredUntil};
    if (record.state == store::CoverageState::failed) {
        coverage.kind = CoverageKind::failed;
    } else if (record.gap == store::CoverageGap::commitsOnly) {
        coverage.kind = CoverageKind::commitsOnly;
    } else if (record.state == store::CoverageState::partial) {
        coverage.kind = CoverageKind::stepFailed;
    } else if (!store::coversWholeDay(record) && now >= record.dayEnd) {
        // A day still going on cannot be covered whole yet, so before dayEnd such a record stays
        // complete.
        coverage.kind = CoverageKind::collectedUntil;
    }
    return coverage;
}

// "1er janvier", "3 janvier".
std::string frenchDay(date::year_month_day day) {
    unsigned number = static_cast<unsigned>(day.day());
    return (number == 1 ? std::string("1er") : std::to_string(number)) + " " +
           std::string(frenchMonth(day.month()));
}

// "le 3 janvier", "les 2 et 3 janvier", "les 30 décembre, 2 et 3 janvier"; beyond a few days, how many
// between the first and the last.
constexpr std::size_t listedDays = 4;

// Expects at least one day, in ascending order. coverageNote ensures both: it sorts the days first
// and gives each new group a day at once.
std::string frenchDays(const std::vector<date::year_month_day>& days) {
    if (days.size() == 1) {
        return "le " + frenchDay(days.front());
    }
    // The count is of the listed days, not of the span: 2, 3, 4, 5 and 9 January give "5 jours
    // entre le 2 janvier et le 9 janvier".
    if (days.size() > listedDays) {
        return std::to_string(days.size()) + " jours entre le " + frenchDay(days.front()) + " et le " +
               frenchDay(days.back());
    }
    std::string text = "les ";
    for (std::size_t i = 0; i < days.size(); ++i) {
        // The month is written once, after the last day of a run in the same month. The year is
        // compared too, so January days of two years do not share one month name.
        const bool sameMonthAsNext = i + 1 < days.size() && days[i].month() == days[i + 1].month() &&
                                     days[i].year() == days[i + 1].year();
        std::string shown = frenchDay(days[i]);
        if (sameMonthAsNext) {
            // frenchDay puts a blank right after the number, so cutting there leaves "3" or "1er".
            shown = shown.substr(0, shown.find(' '));
        }
        text += (i == 0 ? "" : i + 1 == days.size() ? " et " : ", ") + shown;
    }
    return text;
}

// What the line says of one source and kind, before its days.
std::string frenchGap(CoverageKind kind, const std::string& label) {
    // The phrase is also the grouping key in coverageNote, so stepFailed and collectedUntil,
    // worded alike, end up in one group. coverageNote skips complete sources before calling this.
    switch (kind) {
        case CoverageKind::commitsOnly:
            return label + " : commits seulement";
        case CoverageKind::stepFailed:
        case CoverageKind::collectedUntil:
            return label + " collecté en partie";
        case CoverageKind::failed:
            return "collecte " + label + " en échec";
        case CoverageKind::notCollected:
        case CoverageKind::complete:
        default:
            return label + " non collecté";
    }
}

}  // namespace

std::vector<SourceCoverage> dayCoverageOf(const std::vector<store::DayCoverage>& records,
                                          const std::vector<CoverageSource>& configured,
                                          const std::set<std::string, std::less<>>& sourcesWithEvents,
                                          base::Instant now) {
    std::vector<SourceCoverage> day;
    day.reserve(configured.size());
    for (const auto& source : configured) {
        // When several records name the same source, the first one in the list decides.
        auto record = std::ranges::find_if(records, [&](const auto& r) { return r.source == source.key; });
        if (record != records.end()) {
            day.push_back(fromRecord(*record, source, now));
        } else {
            day.push_back(SourceCoverage{.source = source.key,
                                         .label = source.label,
                                         .kind = sourcesWithEvents.contains(source.key)
                                                     ? CoverageKind::complete
                                                     : CoverageKind::notCollected,
                                         .detail = std::nullopt,
                                         .collectedAt = std::nullopt,
                                         .coveredUntil = std::nullopt});
        }
    }
    return day;
}

std::optional<std::string> coverageNote(const std::vector<DayCoverageSummary>& days) {
    // One group per source and what it lacks, in the order they first come (by day, then source).
    struct Group {
        std::string phrase;
        std::vector<date::year_month_day> days;
    };
    std::vector<Group> groups;
    auto ordered = days;
    // Sorting a copy puts the days in order for frenchDays and for the duplicate test below, which
    // looks at a group's last day alone.
    std::ranges::sort(ordered, {}, &DayCoverageSummary::day);
    for (const auto& day : ordered) {
        for (const auto& source : day.sources) {
            if (source.kind == CoverageKind::complete) {
                continue;
            }
            std::string phrase = frenchGap(source.kind, source.label);
            auto group = std::ranges::find(groups, phrase, &Group::phrase);
            if (group == groups.end()) {
                groups.push_back(Group{.phrase = std::move(phrase), .days = {}});
                // push_back may move the groups in memory, so the iterator has to be taken again.
                group = groups.end() - 1;
            }
            // Two sources with the same label and gap share a group, and the same day must not be
            // listed twice for them.
            if (group->days.empty() || group->days.back() != day.day) {
                group->days.push_back(day.day);
            }
        }
    }
    if (groups.empty()) {
        return std::nullopt;
    }
    std::string note = "(";
    for (std::size_t i = 0; i < groups.size(); ++i) {
        // Sources not collected on 2 and 3 January give "GitLab non collecté les 2 et 3 janvier";
        // further groups follow after " ; ".
        note += (i == 0 ? "" : " ; ") + groups[i].phrase + " " + frenchDays(groups[i].days);
    }
    return note + ")";
}

}  // namespace mirelda::standup
