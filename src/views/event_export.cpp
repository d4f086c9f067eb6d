/*
 * Turns a run of events into CSV, JSON or Markdown text and hands it piece by piece to a callback.
 * The constructor writes what opens the document, add takes one event at a time, and finish writes
 * the ending, so they must run in that order. CSV and JSON events are written as they come, while
 * Markdown events gather in dayEvents_ until the day changes or finish is called. count_ steers
 * the JSON commas and the blank lines between Markdown days.
 */
#include "views/event_export.h"

#include <nlohmann/json.hpp>

#include "views/calendar_names.h"
#include "views/timeline.h"

namespace mirelda::views {

// The dump escapes C0 controls only; C1 controls (U+0080-U+009F, "\xC2\x80"-"\xC2\x9F") and the
// bidirectional overrides (U+202A-U+202E, U+2066-U+2069) are escaped here. They can only stand inside
// strings, where an escape means the same character.
std::string withTerminalCodesEscaped(std::string json) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        auto byte = [&](std::size_t k) { return static_cast<unsigned char>(json[i + k]); };
        unsigned point = 0;
        std::size_t length = 0;
        // In valid UTF-8 the bytes 0xC2 and 0xE2 can only begin a character, so a match cannot
        // start inside another one. The size checks stand before byte(1) and byte(2) are read,
        // which keeps a sequence cut off at the end of the text from being read past its end.
        if (byte(0) == 0xC2 && i + 1 < json.size() && byte(1) >= 0x80 && byte(1) <= 0x9F) {
            point = byte(1);
            length = 2;
        } else if (byte(0) == 0xE2 && i + 2 < json.size() &&
                   ((byte(1) == 0x80 && byte(2) >= 0xAA && byte(2) <= 0xAE) ||
                    (byte(1) == 0x81 && byte(2) >= 0xA6 && byte(2) <= 0xA9))) {
            // The low six bits of the two continuation bytes give the code point: E2 80 AE becomes
            // 0x2000 | 0 | 0x2E = 0x202E, and E2 81 A6 becomes 0x2000 | 0x40 | 0x26 = 0x2066.
            point = 0x2000 | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
            length = 3;
        }
        if (length == 0) {
            out += json[i];
            continue;
        }
        out += "\\u";
        // JSON's escape takes exactly four hex digits, highest first, so 0x85 is written as 0085.
        for (int shift = 12; shift >= 0; shift -= 4) {
            out += hex[(point >> shift) & 0xF];
        }
        // The loop's own ++i steps over the last byte of the sequence.
        i += length - 1;
    }
    return out;
}

// Markdown's own characters are escaped and a line break becomes a blank, so a title can neither
// format the document nor break the table.
std::string markdownText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\r':
            case '\n':
                // A CRLF pair turns into two blanks.
                out += ' ';
                break;
            case '\\':
            case '`':
            case '*':
            case '_':
            case '[':
            case ']':
            case '<':
            case '>':
            case '|':
            case '#':
                // The backslash is in the list itself, so one that already stands in the text
                // cannot cancel the escape added after it.
                out += '\\';
                out += c;
                break;
            default:
                out += c;
        }
    }
    return out;
}

// A link target inside "(…)": blanks, brackets and angle brackets percent-encoded.
std::string markdownUrl(std::string_view url) {
    std::string out;
    for (char c : url) {
        switch (c) {
            case ' ':
                out += "%20";
                break;
            case '(':
                out += "%28";
                break;
            case ')':
                out += "%29";
                break;
            case '<':
                out += "%3C";
                break;
            case '>':
                out += "%3E";
                break;
            default:
                if (c == '\r' || c == '\n') {
                    // Line breaks are dropped rather than encoded; one left in would end the table
                    // row.
                    break;
                }
                out += c;
        }
    }
    return out;
}

namespace {

// The names stand in the order of the fields in csvRow, so a column added or moved in one must
// change in the other too.
constexpr std::string_view csvHeader =
    "day,start,end,duration_minutes,source,type,ticket_key,ticket_title,project,title,detail,url\r\n";

std::optional<std::string> ticketTitleOf(const store::TicketTitleMap& tickets,
                                         const std::optional<std::string>& ref) {
    if (!ref) {
        return std::nullopt;
    }
    // A key missing from the map and a key stored without a title give the same result, none.
    auto it = tickets.find(*ref);
    return it == tickets.end() ? std::nullopt : it->second;
}

// Meetings and calls have an end; their length in whole minutes.
std::optional<long long> durationMinutes(const store::Event& event) {
    if (event.type != "meeting" || !event.endedAt) {
        return std::nullopt;
    }
    // The cast drops the seconds left over: 10:00:00 to 10:25:59 gives 25.
    return std::chrono::duration_cast<std::chrono::minutes>(*event.endedAt - event.occurredAt).count();
}

std::string isoTime(base::Instant at, base::Zone zone) {
    return date::format("%Y-%m-%dT%H:%M:%S%Ez", date::make_zoned(zone, at));
}

std::string csvRow(const store::Event& event, base::Zone zone, const store::TicketTitleMap& tickets,
                   CsvCells cells) {
    auto duration = durationMinutes(event);
    // Absent values become empty fields, so a row has the same twelve fields whatever the event
    // lacks.
    std::vector<std::string> fields = {
        base::formatDay(event.occurredAt, zone),
        clockTime(event.occurredAt, zone),
        event.endedAt ? clockTime(*event.endedAt, zone) : std::string(),
        duration ? std::to_string(*duration) : std::string(),
        event.source,
        event.type,
        event.ref.value_or(""),
        ticketTitleOf(tickets, event.ref).value_or(""),
        event.project.value_or(""),
        event.title,
        event.detail.value_or(""),
        event.url.value_or(""),
    };
    std::string row;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        row += i ? "," : "";
        row += csvField(fields[i], cells);
    }
    row += "\r\n";
    return row;
}

nlohmann::json orNull(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

std::string jsonObject(const store::Event& event, base::Zone zone, const store::TicketTitleMap& tickets) {
    auto duration = durationMinutes(event);
    // ordered_json keeps the keys in the order listed, where plain nlohmann::json would sort them.
    // Absent values are written as null rather than left out, so the objects share one set of
    // keys.
    nlohmann::ordered_json object = {
        {"id", event.id},
        {"day", base::formatDay(event.occurredAt, zone)},
        {"start", isoTime(event.occurredAt, zone)},
        {"end", event.endedAt ? nlohmann::json(isoTime(*event.endedAt, zone)) : nlohmann::json(nullptr)},
        {"durationMinutes", duration ? nlohmann::json(*duration) : nlohmann::json(nullptr)},
        {"source", event.source},
        {"type", event.type},
        {"ticketKey", orNull(event.ref)},
        {"ticketTitle", orNull(ticketTitleOf(tickets, event.ref))},
        {"project", orNull(event.project)},
        {"title", event.title},
        {"detail", orNull(event.detail)},
        {"url", orNull(event.url)},
        {"highlighted", event.highlighted},
    };
    // A service's text may hold bytes that are not UTF-8: they become U+FFFD instead of failing the export.
    return withTerminalCodesEscaped(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string markdownRow(const TimelineRow& row, base::Zone zone, const store::TicketTitleMap& tickets,
                        const std::optional<std::string>& jiraUrl) {
    auto description = describeRow(row, zone);
    // Escaped before the link is built around it, so the brackets added below act as markup while
    // those in the title do not.
    std::string title = markdownText(description.title);
    if (description.link) {
        title = "[" + title + "](" + markdownUrl(*description.link) + ")";
    }
    if (!description.secondary.empty()) {
        title += " — " + markdownText(description.secondary);
    }
    std::string ticket;
    if (auto cell = ticketCell(row, tickets, jiraUrl)) {
        ticket = cell->link ? "[" + markdownText(cell->key) + "](" + markdownUrl(*cell->link) + ")"
                            : markdownText(cell->key);
        if (cell->title) {
            ticket += " " + markdownText(*cell->title);
        }
    }
    // A row may hold several merged events, and must hold at least one: its time comes from the
    // first and its tool from the last.
    const auto& last = row.events.back();
    return "| " + clockTime(row.events.front().occurredAt, zone) + " | " + markdownText(last.source) + " | " +
           markdownText(actionText(row)) + " | " + title + " | " + ticket + " |\n";
}

}  // namespace

std::optional<ExportFormat> parseExportFormat(std::string_view name) {
    // The match is exact, so "CSV" or an empty name gives none.
    if (name == "csv") {
        return ExportFormat::csv;
    }
    if (name == "json") {
        return ExportFormat::json;
    }
    if (name == "markdown") {
        return ExportFormat::markdown;
    }
    return std::nullopt;
}

std::string csvField(std::string_view text, CsvCells cells) {
    // The first character alone decides: "=1+1" is neutralised, "1=1" is not. A negative number is
    // neutralised too, since it begins with "-".
    bool evaluated = cells == CsvCells::neutralised && !text.empty() &&
                     std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
    if (!evaluated && text.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(text);
    }
    // When neutralised, =1+1 comes out as "'=1+1"; in either mode, say "hi" comes out as "say
    // ""hi""".
    std::string out = evaluated ? "\"'" : "\"";
    for (char c : text) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    out += '"';
    return out;
}

// The ticket map is kept by reference and must outlive the exporter. The callback already runs
// during construction, so an export without events still gets its CSV header or JSON bracket. The
// text it receives is often a temporary, so it must be used or copied before the callback returns.
EventExporter::EventExporter(ExportFormat format, base::Zone zone, const store::TicketTitleMap& tickets,
                             std::optional<std::string> jiraUrl, Write write, CsvCells cells)
    : format_(format),
      zone_(zone),
      tickets_(tickets),
      jiraUrl_(std::move(jiraUrl)),
      write_(std::move(write)),
      cells_(cells) {
    if (format_ == ExportFormat::csv) {
        write_(csvHeader);
    } else if (format_ == ExportFormat::json) {
        write_("[");
    }
}

void EventExporter::add(store::Event&& event) {
    switch (format_) {
        case ExportFormat::csv:
            write_(csvRow(event, zone_, tickets_, cells_));
            break;
        case ExportFormat::json:
            // The comma goes before an object rather than after it, because nothing here tells
            // whether another event follows.
            write_(count_ ? ",\n" : "\n");
            write_(jsonObject(event, zone_, tickets_));
            break;
        case ExportFormat::markdown: {
            // Events of one day must arrive together: a day that returned after another would get
            // a second heading. The day is worked out before the event is moved into the list.
            auto day = base::formatDay(event.occurredAt, zone_);
            if (day != day_) {
                flushDay();
                day_ = day;
            }
            dayEvents_.push_back(std::move(event));
            break;
        }
    }
    // Raised after the switch, so when add calls flushDay the new event, which belongs to the next
    // day, is not counted yet.
    ++count_;
}

void EventExporter::flushDay() {
    if (dayEvents_.empty()) {
        return;
    }
    // A blank line separates a day from the one before. With two events on the first day, count_
    // and the size are both 2 at its flush and no line is added; at later flushes count_ is
    // larger.
    std::string text = count_ > dayEvents_.size() ? "\n" : "";
    text += "## " + englishLongDay(dayEvents_.front().occurredAt, zone_) + "\n\n";
    text += "| Time | Tool | Action | Description | Ticket |\n|---|---|---|---|---|\n";
    for (const auto& row : buildRows(dayEvents_)) {
        text += markdownRow(row, zone_, tickets_, jiraUrl_);
    }
    write_(text);
    dayEvents_.clear();
}

void EventExporter::finish() {
    switch (format_) {
        case ExportFormat::csv:
            break;
        case ExportFormat::json:
            // Without events the document reads "[]" and a line end; otherwise the closing bracket
            // stands on a line of its own.
            write_(count_ ? "\n]\n" : "]\n");
            break;
        case ExportFormat::markdown:
            // No later event pushes the last day out, so without this call its rows would be lost.
            flushDay();
            break;
    }
}

}  // namespace mirelda::views
