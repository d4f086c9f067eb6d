/*
 * Groups a list of events into rows and works out what each row shows: its ticket, shade, action,
 * description and edit data. buildRows comes first; several of the functions that take a row read
 * its first or last event unchecked, so they count on rows that are never empty, as buildRows
 * makes them. shadeRows needs the whole list, because a shade depends on the row above. Nothing is
 * kept between calls.
 */
#include "views/timeline.h"

#include <cmath>
#include <cstdlib>

#include "base/text.h"
#include "store/account_ids.h"
#include "views/calendar_names.h"

namespace mirelda::views {

namespace {

using nlohmann::json;

// Two events without a project count as the same project, so their pushes can share a row.
bool sameProject(const store::Event& a, const store::Event& b) {
    return a.project == b.project;
}

std::string joinNonEmpty(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const auto& part : parts) {
        if (part.empty()) {
            continue;
        }
        if (!out.empty()) {
            out += separator;
        }
        out += part;
    }
    return out;
}

}  // namespace

std::vector<TimelineRow> buildRows(const std::vector<store::Event>& events) {
    std::vector<TimelineRow> rows;
    std::optional<std::string> lastBranch;
    for (const auto& event : events) {
        auto branch = pushBranch(event);
        if (!rows.empty()) {
            const auto& last = rows.back().events.back();
            // The branch must be present, as two missing ones would compare equal and join events
            // that have no branch in common. The row's last event can stand for the whole row,
            // since each one added passed this same test.
            if (branch && lastBranch == branch && last.type == "push" && last.source == event.source &&
                sameProject(last, event)) {
                rows.back().events.push_back(event);
                continue;
            }
        }
        rows.push_back(TimelineRow{{event}});
        lastBranch = std::move(branch);
    }
    return rows;
}

std::optional<std::string> rowTicket(const TimelineRow& row) {
    for (const auto& event : row.events) {
        if (event.ref && !event.ref->empty()) {
            return event.ref;
        }
    }
    return std::nullopt;
}

bool isMeetingRow(const TimelineRow& row) {
    return row.events.back().type == "meeting";
}

bool isRowHighlighted(const TimelineRow& row) {
    for (const auto& event : row.events) {
        if (!event.highlighted) {
            return false;
        }
    }
    return true;
}

std::vector<std::int64_t> rowEventIds(const TimelineRow& row) {
    std::vector<std::int64_t> ids;
    ids.reserve(row.events.size());
    for (const auto& event : row.events) {
        ids.push_back(event.id);
    }
    return ids;
}

// Tones are handed out in turn, and a joined row or a meeting uses none up: rows AB-1, AB-1, no
// ticket, a meeting, AB-2 get tone 1, tone 1 joined, tone 2, the meeting tint, tone 3. After tone
// 6 comes 1 again.
std::vector<Shade> shadeRows(const std::vector<TimelineRow>& rows) {
    std::vector<Shade> shades;
    shades.reserve(rows.size());
    int counter = 0;
    std::optional<std::string> previousTicket;
    bool previousMeeting = false;
    for (const auto& row : rows) {
        auto ticket = rowTicket(row);
        bool meeting = isMeetingRow(row);
        // A row without a ticket never joins, even under another such row, and a meeting about a
        // ticket stays apart from that ticket's other rows.
        if (!shades.empty() && ticket && ticket == previousTicket && meeting == previousMeeting) {
            Shade joined = shades.back();
            joined.joined = true;
            shades.push_back(joined);
        } else if (meeting) {
            shades.push_back(Shade{.tone = 0, .teams = true, .joined = false});
        } else {
            shades.push_back(Shade{.tone = counter % Shade::toneCount + 1, .teams = false, .joined = false});
            ++counter;
        }
        previousTicket = std::move(ticket);
        previousMeeting = meeting;
    }
    return shades;
}

bool isWebAddress(std::string_view url) {
    return url.starts_with("http://") || url.starts_with("https://");
}

std::string actionText(const TimelineRow& row) {
    const auto& last = row.events.back();
    std::string text;
    if (last.source == "manual" && last.type == "meeting") {
        text = "call";
    } else {
        text = last.type;
        for (auto& c : text) {
            if (c == '_') {
                c = ' ';
            }
        }
    }
    if (row.events.size() > 1) {
        text += " ×" + std::to_string(row.events.size());
    }
    return text;
}

// A merged row takes its title and link from the last push, and its branch and project from the
// first, which the row's other pushes share.
DescriptionCell describeRow(const TimelineRow& row, base::Zone zone) {
    const auto& first = row.events.front();
    const auto& last = row.events.back();
    DescriptionCell cell;
    cell.title = last.title;
    if (last.url && isWebAddress(*last.url)) {
        cell.link = last.url;
    }
    if (row.events.size() == 1) {
        cell.secondary = joinNonEmpty({last.endedAt ? "→ " + clockTime(*last.endedAt, zone) : std::string(),
                                       last.detail.value_or(""), last.project.value_or("")},
                                      " · ");
        cell.tooltip = cell.secondary.empty() ? cell.title : cell.title + " — " + cell.secondary;
        return cell;
    }
    std::int64_t commits = 0;
    for (const auto& event : row.events) {
        commits += pushCommitCount(event);
    }
    auto branch = pushBranch(first);
    // A zero commit count or a missing project becomes an empty part, which joinNonEmpty drops
    // with its separator: three pushes may read "3 pushes · on main · 09:10 → 11:45".
    cell.secondary =
        joinNonEmpty({std::to_string(row.events.size()) + " pushes",
                      commits != 0 ? std::to_string(commits) + " commits" : std::string(),
                      branch ? "on " + *branch : std::string(),
                      clockTime(first.occurredAt, zone) + " → " + clockTime(last.occurredAt, zone),
                      first.project.value_or("")},
                     " · ");
    for (const auto& event : row.events) {
        cell.pushes.push_back(clockTime(event.occurredAt, zone) + " " + event.title);
        if (!cell.tooltip.empty()) {
            cell.tooltip += '\n';
        }
        cell.tooltip += cell.pushes.back();
    }
    return cell;
}

std::optional<std::string> ticketLink(const std::optional<std::string>& jiraUrl, std::string_view key,
                                      const JiraSites& sites) {
    auto scope = store::ticketKeyScope(key);
    std::optional<std::string> site = jiraUrl;
    // A labelled key drops the main site even when its label is unknown: falling back would link
    // to a ticket of the same name in another account.
    if (!scope.label.empty()) {
        auto found = sites.find(scope.label);
        site = found == sites.end() ? std::nullopt : std::optional(found->second);
    }
    // Anything but a web address would be followed inside the window instead of the browser.
    if (!site || !isWebAddress(*site)) {
        return std::nullopt;
    }
    // Only the key without its label goes into the address: "QWTR-12@acme" ends in
    // "/browse/QWTR-12".
    return *site + "/browse/" + base::percentEncode(scope.key);
}

std::optional<TicketCell> ticketCell(const TimelineRow& row, const store::TicketTitleMap& tickets,
                                     const std::optional<std::string>& jiraUrl, const JiraSites& sites) {
    auto key = rowTicket(row);
    if (!key) {
        return std::nullopt;
    }
    TicketCell cell;
    cell.key = *key;
    // A ticket can be in the map with no title, so finding it is not enough.
    if (auto it = tickets.find(*key); it != tickets.end() && it->second) {
        cell.title = it->second;
    }
    cell.link = ticketLink(jiraUrl, *key, sites);
    cell.tooltip = cell.title ? cell.key + " — " + *cell.title : cell.key;
    return cell;
}

// A manual event that is no meeting counts as a note. The date is that of the start; the end is a
// clock time only, so it carries no day of its own.
std::optional<ManualEntryRef> manualEntryOf(const TimelineRow& row, base::Zone zone) {
    const auto& last = row.events.back();
    if (last.source != "manual") {
        return std::nullopt;
    }
    return ManualEntryRef{
        .id = last.id,
        .kind = last.type == "meeting" ? "call" : "note",
        .title = last.title,
        .text = last.detail.value_or(""),
        .date = base::formatDay(last.occurredAt, zone),
        .start = clockTime(last.occurredAt, zone),
        .end = last.endedAt ? clockTime(*last.endedAt, zone) : std::string(),
    };
}

}  // namespace mirelda::views
