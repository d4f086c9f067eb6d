/*
 * Checks the French note that says which sources lack data over a span of days, and the step that
 * turns stored records into one kind per source. The two are tested apart: coverageNote gets
 * hand-made day summaries, while dayCoverageOf gets records, the configured sources and a list of
 * sources that have events. The current time is passed in as an argument, so a finished day and
 * one still going on can be tried on the same records.
 */
#include <gtest/gtest.h>

#include "base/time.h"
#include "standup/coverage_note.h"

using namespace mirelda;
using base::fromDbTime;
using standup::CoverageKind;
using standup::coverageNote;
using standup::DayCoverageSummary;
using standup::SourceCoverage;
using store::CoverageGap;
using store::CoverageState;

namespace {

using date::January;

// The label doubles as the source name, and the detail and both times stay empty, so the expected
// notes rest only on label, kind and day.
SourceCoverage source(const std::string& label, CoverageKind kind) {
    return SourceCoverage{
        .source = label, .label = label, .kind = kind, .detail = {}, .collectedAt = {}, .coveredUntil = {}};
}

// The year is fixed at 2027, so a day in December sorts after one in January whatever order a case
// lists them in.
DayCoverageSummary day(unsigned number, std::vector<SourceCoverage> sources,
                       date::month month = date::month{1}) {
    return DayCoverageSummary{.day = date::year{2027} / month / date::day{number},
                              .sources = std::move(sources)};
}

// The default coveredUntil equals dayEnd, so a record covers its whole day unless a case passes an
// earlier time.
store::DayCoverage record(const std::string& src, CoverageState state, CoverageGap gap = CoverageGap::none,
                          const std::string& coveredUntil = "2027-01-03 23:00:00") {
    return store::DayCoverage{.day = "2027-01-03",
                              .source = src,
                              .state = state,
                              .gap = gap,
                              .detail = std::nullopt,
                              .collectedAt = fromDbTime("2027-01-04 07:00:00"),
                              .coveredUntil = fromDbTime(coveredUntil),
                              .dayEnd = fromDbTime("2027-01-03 23:00:00")};
}

}  // namespace

TEST(CoverageNote, SaysWhatTheSpanLacks) {
    struct Case {
        const char* name;
        std::vector<DayCoverageSummary> days;
        std::optional<std::string> note;
    };
    const auto complete = CoverageKind::complete;
    // Days are sorted by date and each month is named once, after its last day. Three days are
    // still listed one by one, while five become a count with the first and last day. stepFailed
    // and collectedUntil share one wording, so their days join in a single phrase.
    std::vector<Case> cases = {
        {"every source complete says nothing",
         {day(3, {source("GitHub", complete), source("GitLab", complete)})},
         std::nullopt},
        {"no day at all says nothing", {}, std::nullopt},
        {"a source never collected",
         {day(3, {source("GitHub", complete), source("GitLab", CoverageKind::notCollected)})},
         "(GitLab non collecté le 3 janvier)"},
        {"the first of the month",
         {day(1, {source("GitLab", CoverageKind::notCollected)})},
         "(GitLab non collecté le 1er janvier)"},
        {"a failure and a feed beyond its horizon, each once",
         {day(3, {source("GitHub", CoverageKind::commitsOnly), source("Jira", CoverageKind::failed)})},
         "(GitHub : commits seulement le 3 janvier ; collecte Jira en échec le 3 janvier)"},
        {"two kinds of partial read as one",
         {day(2, {source("GitLab", CoverageKind::stepFailed)}),
          day(3, {source("GitLab", CoverageKind::collectedUntil)})},
         "(GitLab collecté en partie les 2 et 3 janvier)"},
        {"days given out of order, across a month",
         {day(2, {source("GitLab", CoverageKind::notCollected)}),
          day(31, {source("GitLab", CoverageKind::notCollected)}, date::month{12}),
          day(1, {source("GitLab", CoverageKind::notCollected)})},
         "(GitLab non collecté les 1er, 2 janvier et 31 décembre)"},
        {"many days are counted",
         {day(4, {source("Teams", CoverageKind::notCollected)}),
          day(5, {source("Teams", CoverageKind::notCollected)}),
          day(6, {source("Teams", CoverageKind::notCollected)}),
          day(7, {source("Teams", CoverageKind::notCollected)}),
          day(8, {source("Teams", CoverageKind::notCollected)})},
         "(Teams non collecté 5 jours entre le 4 janvier et le 8 janvier)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(coverageNote(c.days), c.note);
    }
}

TEST(CoverageNote, ADaysCoverageFollowsItsRecords) {
    const std::vector<standup::CoverageSource> configured = {
        {"github", "GitHub"}, {"gitlab", "GitLab"}, {"jira", "Jira"}, {"teams", "Teams"}};
    // Jira's record says complete but stops at 10:00, before the 23:00 day end, so seen from the
    // next morning it becomes collectedUntil. The source "other" is not configured, so its failure
    // yields no entry.
    const std::vector<store::DayCoverage> records = {
        record("github", CoverageState::partial, CoverageGap::commitsOnly),
        record("jira", CoverageState::complete, CoverageGap::none, "2027-01-03 10:00:00"),
        record("other", CoverageState::failed)};
    // GitLab has no record but events of the day: it was collected before coverage was recorded.
    auto coverage =
        standup::dayCoverageOf(records, configured, {"gitlab"}, fromDbTime("2027-01-04 08:00:00"));
    std::vector<CoverageKind> kinds;
    for (const auto& s : coverage) {
        kinds.push_back(s.kind);
    }
    EXPECT_EQ(kinds, (std::vector<CoverageKind>{CoverageKind::commitsOnly, CoverageKind::complete,
                                                CoverageKind::collectedUntil, CoverageKind::notCollected}));

    // While the day is still going on, its morning is all there is to collect.
    auto during = standup::dayCoverageOf(records, configured, {}, fromDbTime("2027-01-03 12:00:00"));
    // Index 2 is Jira because results follow the configured order. At 12:00 the day end is still
    // ahead, so the same record, covered until 10:00, counts as complete.
    EXPECT_EQ(during[2].kind, CoverageKind::complete);
}
