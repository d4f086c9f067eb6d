/*
 * Builds the stand-up's account of one day from its events and writes it as plain text. Events are
 * split into meetings, notes and activities; events with the same activity name are gathered
 * first, then each activity becomes a line with a title, phrases and a topic. Lines are grouped
 * into sections by topic, and like lines within a section are folded into one. dayPartText then
 * lays the finished summary out, so wording and grouping are settled before any layout.
 */
#include "standup/daily_summary.h"

#include <algorithm>
#include <unordered_map>

#include "base/text.h"
#include "standup/summary_meetings.h"
#include "standup/summary_phrases.h"
#include "standup/ticket_activity.h"
#include "standup/title_cleaning.h"
#include "standup/unicode_text.h"

namespace mirelda::standup {

using base::join;
namespace {

using store::Event;

// Fewer like lines than this are not worth folding into one.
constexpr std::size_t foldLeast = 2;
// Applies to the title before lineTitle adds the project name, so a shown title can be longer.
constexpr std::size_t lineTitleLimit = 70;
// Serves both as the heading given to review-only activities and as the name topicRank looks for,
// so the two must stay the same.
constexpr std::string_view reviewTopic = "Code Reviews";
constexpr std::string_view notesTopic = "Notes";

// One activity's line before it is written: its facts, its topic, and the title it is shown under.
struct ActivityLine {
    std::optional<std::string> ref;
    std::string title;
    std::vector<Phrase> phrases;
    std::optional<std::string> topic;
};

// A title from the map wins over the one the activity carries. A ticket that is in the map without
// a title falls back to the activity's own, and to an empty string when that is missing too.
std::string ticketTitle(const TicketActivity& a, const store::TicketTitleMap& titles) {
    if (a.ref) {
        if (auto it = titles.find(*a.ref); it != titles.end() && it->second) {
            return cleanTitle(*it->second);
        }
    }
    return cleanTitle(a.title.value_or(""));
}

std::string lineTitle(const TicketActivity& a, std::string_view cleaned) {
    std::string title = unicode::cutText(cleaned, lineTitleLimit);
    // Without a ticket key the project tells where the work was done. Its last path part is
    // enough: "group/app" adds " (app)". With no "/" rfind gives npos, and adding 1 wraps to 0, so
    // the whole name is kept.
    if (!a.ref && a.project && !a.project->empty()) {
        std::string_view project = *a.project;
        title += " (" + std::string(project.substr(project.rfind('/') + 1)) + ")";
    }
    // With an empty title the text starts with the blank before the parenthesis, which is trimmed
    // here.
    return std::string(unicode::trimWhiteSpace(title));
}

// The separator is written when both parts have text, so a line never starts or ends with a bare "
// : ".
std::string lineText(std::string_view title, std::string_view phrases) {
    if (title.empty()) {
        return std::string(phrases);
    }
    if (phrases.empty()) {
        return std::string(title);
    }
    return std::string(title) + " : " + std::string(phrases);
}

// ---- Folding like lines ----

// A ticket that was only created that day.
bool isCreatedOnly(const ActivityLine& l) {
    return l.ref && l.phrases.size() == 1 && std::holds_alternative<TicketCreated>(l.phrases.front());
}

// A ticket whose only news is that some of its fields changed.
bool isUpdatedOnly(const ActivityLine& l) {
    return l.ref && l.phrases.size() == 1 && std::holds_alternative<FieldsUpdated>(l.phrases.front());
}

// What a merged line lists for one ticket: its title, or its key when it has none.
std::string foldedTitle(const ActivityLine& line) {
    return line.title.empty() ? line.ref.value_or("") : line.title;
}

// "{label} « shared words … » : rest, rest" when the titles share two words or more at their
// start, else "{label} : title, title"; the tickets' keys go with the line.
SummaryLine mergedLine(std::string_view label, const std::vector<const ActivityLine*>& lines) {
    // The words are views into the strings of titles, so titles is filled completely before the
    // splitting starts and must not change afterwards.
    std::vector<std::vector<std::string_view>> words;
    std::vector<std::string> titles;
    words.reserve(lines.size());
    titles.reserve(lines.size());
    for (const ActivityLine* line : lines) {
        titles.push_back(foldedTitle(*line));
    }
    for (const auto& title : titles) {
        words.push_back(unicode::splitWords(title));
    }
    std::size_t shared = 0;
    auto everyKeepsOneMore = [&](std::size_t n) {
        return std::all_of(words.begin(), words.end(), [&](const auto& w) { return w.size() > n; });
    };
    // Asking for more than shared + 1 words keeps w[shared] in range and leaves each title at
    // least one word for its rest. "Export CSV clients" and "Export csv factures" share two words;
    // the third is not tried, since nothing would remain after it.
    while (everyKeepsOneMore(shared + 1) && std::all_of(words.begin(), words.end(), [&](const auto& w) {
               return unicode::equalsIgnoringCase(w[shared], words.front()[shared]);
           })) {
        ++shared;
    }
    SummaryLine merged;
    if (shared >= 2) {
        // The shared words are shown in the first title's spelling, as the comparison ignores
        // case.
        std::vector<std::string> head(words.front().begin(),
                                      words.front().begin() + static_cast<long>(shared));
        std::vector<std::string> rests;
        rests.reserve(words.size());
        for (const auto& w : words) {
            rests.push_back(
                join(std::vector<std::string>(w.begin() + static_cast<long>(shared), w.end()), " "));
        }
        merged.text = std::string(label) + " « " + join(head, " ") + " … » : " + join(rests, ", ");
    } else {
        merged.text = std::string(label) + " : " + join(titles, ", ");
    }
    for (const ActivityLine* line : lines) {
        // Keys follow the order of the titles in the text, so a reader can match them up.
        merged.keys.push_back(line->ref.value_or(""));
    }
    return merged;
}

// The changed fields of updated-only tickets as the stand-up says them, each once.
std::vector<std::string> updatedFieldWords(const std::vector<const ActivityLine*>& lines) {
    // Each line must have FieldsUpdated as its first phrase, as isUpdatedOnly checks; std::get
    // throws otherwise. Duplicates are judged on the word, not the field, so two fields said with
    // the same word appear once, in first-seen order.
    std::vector<std::string> words;
    for (const ActivityLine* line : lines) {
        for (const auto& field : std::get<FieldsUpdated>(line->phrases.front()).fields) {
            if (std::string word = fieldWord(field);
                std::find(words.begin(), words.end(), word) == words.end()) {
                words.push_back(std::move(word));
            }
        }
    }
    return words;
}

// Works in two passes, because whether a line is folded depends on how many like it there are. The
// pointers refer to elements of lines, which stays unchanged throughout. A lone created or updated
// ticket keeps its ordinary line.
std::vector<SummaryLine> foldLines(const std::vector<ActivityLine>& lines) {
    std::vector<const ActivityLine*> created;
    std::vector<const ActivityLine*> updated;
    for (const auto& line : lines) {
        if (isCreatedOnly(line)) {
            created.push_back(&line);
        } else if (isUpdatedOnly(line)) {
            updated.push_back(&line);
        }
    }
    bool foldCreated = created.size() >= foldLeast;
    bool foldUpdated = updated.size() >= foldLeast;
    std::vector<SummaryLine> out;
    for (const auto& line : lines) {
        if (foldCreated && isCreatedOnly(line)) {
            // The merged line takes the place of the first ticket it covers; the others are
            // dropped here. Comparing addresses works because the loop variable is a reference to
            // the element itself.
            if (&line == created.front()) {
                out.push_back(
                    mergedLine("Création de " + std::to_string(created.size()) + " tickets", created));
            }
        } else if (foldUpdated && isUpdatedOnly(line)) {
            if (&line == updated.front()) {
                out.push_back(mergedLine("Mise à jour de " + std::to_string(updated.size()) + " tickets (" +
                                             join(updatedFieldWords(updated), ", ") + ")",
                                         updated));
            }
        } else {
            out.push_back(
                {.key = line.ref, .text = lineText(line.title, phrasesText(line.phrases)), .keys = {}});
        }
    }
    return out;
}

// ---- Sections ----

int topicRank(const std::optional<std::string>& topic) {
    // Named topics come first, then code reviews, then the lines without a topic. Notes are not
    // ranked here: buildDaySummary appends them afterwards.
    if (!topic) {
        return 2;
    }
    return unicode::equalsIgnoringCase(*topic, reviewTopic) ? 1 : 0;
}

// Topics that differ in case alone share a group, headed by the spelling met first.
std::vector<SummarySection> sectionsOf(const std::vector<ActivityLine>& lines) {
    struct Group {
        std::optional<std::string> topic;
        std::vector<ActivityLine> lines;
    };
    std::vector<Group> groups;
    std::unordered_map<std::string, std::size_t> groupOfTopic;
    std::optional<std::size_t> untitledGroup;
    for (const auto& line : lines) {
        std::optional<std::size_t>* slot = nullptr;
        std::optional<std::size_t> found;
        if (line.topic) {
            // The index stored is the one the new group is about to get, so the group has to be
            // pushed before the next line is handled.
            auto [it, fresh] = groupOfTopic.try_emplace(unicode::toLower(*line.topic), groups.size());
            if (!fresh) {
                found = it->second;
            }
        } else {
            slot = &untitledGroup;
            found = untitledGroup;
        }
        if (!found) {
            groups.push_back({line.topic, {}});
            found = groups.size() - 1;
            // The map already holds the index of a named topic; the group without a topic has to
            // be remembered by hand.
            if (slot) {
                *slot = found;
            }
        }
        groups[*found].lines.push_back(line);
    }
    // Within a rank the larger group goes first, and the stable sort leaves ties in order of first
    // appearance. Sizes are taken before folding, so five created tickets count as five though
    // they become one line. The indexes gathered above no longer hold after this sort.
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
        int rankA = topicRank(a.topic);
        int rankB = topicRank(b.topic);
        return rankA != rankB ? rankA < rankB : a.lines.size() > b.lines.size();
    });
    std::vector<SummarySection> sections;
    sections.reserve(groups.size());
    for (const auto& group : groups) {
        // Folding is done per section, so created tickets of two topics are never merged together.
        sections.push_back({group.topic, foldLines(group.lines)});
    }
    return sections;
}

}  // namespace

// Builds the scope index from the history for this one call. With the other overload, an index
// built once can serve several days.
DaySummary buildDaySummary(const std::vector<Event>& events, const store::TicketTitleMap& titles,
                           const std::vector<SummaryHistoryRow>& history) {
    return buildDaySummary(events, titles, buildScopeIndex(history, titles));
}

DaySummary buildDaySummary(const std::vector<Event>& events, const store::TicketTitleMap& titles,
                           const ScopeIndex& scopes) {
    DaySummary summary;
    std::vector<SummaryLine> notes;
    std::vector<TicketActivity> activities;
    std::unordered_map<std::string, std::size_t> activityOfName;
    for (const auto& e : events) {
        if (e.type == "meeting") {
            // Stand-up meetings are left out, as are meetings for which meetingText gives nothing.
            if (!isStandUpMeeting(e.title)) {
                if (std::string text = meetingText(e); !text.empty()) {
                    summary.meetings.push_back(std::move(text));
                }
            }
        } else if (e.type == "note") {
            if (auto line = noteLine(e)) {
                notes.push_back(std::move(*line));
            }
        } else {
            auto [it, fresh] = activityOfName.try_emplace(activityName(e), activities.size());
            if (fresh) {
                activities.push_back(startActivity(e));
            }
            // Runs for the first event as well, right after startActivity has opened its activity.
            addEvent(activities[it->second], e);
        }
    }

    TopicFinder topics(scopes);
    std::vector<ActivityLine> lines;
    for (const auto& activity : activities) {
        std::string cleaned = ticketTitle(activity, titles);
        ActivityLine line{
            .ref = activity.ref, .title = lineTitle(activity, cleaned), .phrases = {}, .topic = {}};
        // Reviews get their fixed topic here and do not go through the topic finder.
        if (isReviewOnly(activity)) {
            line.phrases = {reviewsGivenPhrase(activity)};
            line.topic = std::string(reviewTopic);
        } else {
            line.phrases = activityPhrases(activity);
            // A ticket opened and closed the same day with nothing else done on it is not worth a line.
            if (isOpenedAndClosed(line.phrases)) {
                continue;
            }
            // The finder gets the whole cleaned title, not the shortened one shown on the line.
            line.topic = topics.topicOf(activity, cleaned);
        }
        lines.push_back(std::move(line));
    }
    summary.sections = sectionsOf(lines);
    // Added after the sorting, so notes come last however many there are, and they are not folded.
    if (!notes.empty()) {
        summary.sections.push_back({std::string(notesTopic), std::move(notes)});
    }
    return summary;
}

// A folded line has no key in front and lists its tickets at the end: "Création de 2 tickets : A,
// B (X-1, X-2)". Trimming removes the blank left after a key when the text is empty.
std::string summaryLineText(const SummaryLine& line) {
    std::string out;
    if (line.key) {
        out = *line.key + " ";
    }
    out += line.text;
    if (!line.keys.empty()) {
        out += " (" + join(line.keys, ", ") + ")";
    }
    return std::string(unicode::trimWhiteSpace(out));
}

std::string dayPartText(std::string_view dayLabel, const DaySummary& summary) {
    std::vector<std::string> lines;
    for (const auto& section : summary.sections) {
        // A section with one line is written on a single row behind its topic. This counts lines
        // after folding, so a section of three created tickets takes one row too. Without a topic,
        // that row has no heading, while a longer section gets untitledTopic.
        if (section.lines.size() == 1) {
            std::string head = section.topic ? "- " + *section.topic + " · " : "- ";
            lines.push_back(head + summaryLineText(section.lines.front()));
            continue;
        }
        lines.push_back(section.topic.value_or(std::string(untitledTopic)));
        for (const auto& line : section.lines) {
            lines.push_back("  - " + summaryLineText(line));
        }
    }
    if (!summary.meetings.empty()) {
        lines.push_back("- Réunions : " + join(summary.meetings, ", "));
    }
    // A day with nothing to tell gives an empty string, without even its label.
    if (lines.empty()) {
        return {};
    }
    return std::string(dayLabel) + " :\n" + join(lines, "\n");
}

}  // namespace mirelda::standup
