/*
 * Exports small lists of events as CSV, JSON and Markdown and checks the text by reading it back
 * or comparing it whole. Events go one by one into an EventExporter, which hands its text to a
 * callback; the tests gather it in a string and look at it once finish has been called. CSV goes
 * through a strict reader written here, JSON through nlohmann::json. A shared list of awkward
 * titles puts the quoting of both formats under strain, and the last test covers cells that look
 * like formulas.
 */
#include "views/event_export.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "base/time.h"

using namespace mirelda;
using namespace mirelda::views;

namespace {

// A reader of RFC 4180 as spreadsheets read it: quoted fields may hold commas, doubled quotes and
// line breaks; records end with CRLF. Anything outside the rules fails the test.
std::vector<std::vector<std::string>> readCsv(const std::string& text) {
    // Works through the text one field at a time: each turn of the outer loop reads a quoted or a
    // plain field, then expects a comma or the end of the record.
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '"') {
            ++i;
            for (;;) {
                if (i >= text.size()) {
                    ADD_FAILURE() << "unterminated quoted field";
                    return records;
                }
                if (text[i] == '"') {
                    // Two quotes in a row stand for one in the value; a quote followed by anything
                    // else closes the field.
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += text[i++];
            }
        } else {
            // A plain field ends at a comma or either line break character, so a lone CR or LF in
            // an unquoted value fails the CRLF check below.
            while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
                if (text[i] == '"') {
                    ADD_FAILURE() << "a quote inside an unquoted field";
                }
                field += text[i++];
            }
        }
        // Pushed even when nothing was read, so two commas side by side give an empty field and
        // the columns stay in place.
        record.push_back(std::move(field));
        field.clear();
        if (i < text.size() && text[i] == ',') {
            ++i;
            continue;
        }
        // Reached after the last field of a record. Text left over after a closing quote fails
        // here, and so does a last record without its line end, since i is then the size of the
        // text and compare finds nothing.
        if (text.compare(i, 2, "\r\n") != 0) {
            ADD_FAILURE() << "a record that does not end with CRLF at " << i;
            return records;
        }
        i += 2;
        records.push_back(std::move(record));
        record.clear();
    }
    return records;
}

store::Event storedEvent(std::int64_t id, std::string type, const char* utc, std::string title) {
    store::Event e;
    e.id = id;
    e.source = "github";
    e.type = std::move(type);
    e.occurredAt = base::fromDbTime(utc);
    e.title = std::move(title);
    return e;
}

// Each title strains something different: separators, quotes, both kinds of line break, multi-byte
// characters, an empty value and Markdown marks.
const std::vector<std::string> awkwardTitles = {
    "plain",
    "commas, everywhere, here",
    "she said \"ship it\"",
    "two\nlines\r\nand a CR",
    "emoji 🎉🚀 and accents éà",
    "",
    "| pipes | and *stars* and [links](x) and <b>tags</b> # heading",
};

std::vector<store::Event> awkwardEvents() {
    std::vector<store::Event> events;
    std::int64_t id = 1;
    for (const auto& title : awkwardTitles) {
        auto e = storedEvent(id, "commit", "2025-03-03 09:00:00", title);
        // The id doubles as the minute, so the first title is at 09:01 and the second at 09:02,
        // and the tests can work out each time from the index.
        e.occurredAt += std::chrono::minutes(id);
        e.detail = "detail of " + title;
        e.ref = "QWTR-" + std::to_string(id);
        e.project = "grp/app";
        e.url = "https://example.com/c/" + std::to_string(id);
        events.push_back(e);
        ++id;
    }
    // The one event with an end; it has no ticket, project, detail or link, so those cells must
    // come out empty.
    auto call = storedEvent(id, "meeting", "2025-03-04 13:30:00", "Call, \"quoted\"");
    call.source = "manual";
    call.endedAt = call.occurredAt + std::chrono::minutes(45);
    events.push_back(call);
    return events;
}

// Runs a whole export: the events go in by the order given, and the text is returned after finish.
std::string exportText(ExportFormat format, std::vector<store::Event> events,
                       const store::TicketTitleMap& tickets, base::Zone zone) {
    std::string out;
    EventExporter exporter(format, zone, tickets, "https://jira.example.com",
                           [&out](std::string_view text) { out.append(text); });
    for (auto& event : events) {
        exporter.add(std::move(event));
    }
    exporter.finish();
    return out;
}

// Only the second awkward event, QWTR-2, has a title for its ticket, and that title needs quoting
// itself.
const store::TicketTitleMap tickets = {
    {"QWTR-2", std::optional<std::string>("Ticket, with \"quotes\"\nand a line")}};

TEST(EventExport, CsvReadsBackFieldForField) {
    auto zone = base::zoneNamed("Europe/Paris");
    auto records = readCsv(exportText(ExportFormat::csv, awkwardEvents(), tickets, zone));
    // One header, one record for each title and one for the call: 7 + 2 = 9.
    ASSERT_EQ(records.size(), awkwardTitles.size() + 2);
    EXPECT_EQ(records[0],
              (std::vector<std::string>{"day", "start", "end", "duration_minutes", "source", "type",
                                        "ticket_key", "ticket_title", "project", "title", "detail", "url"}));
    for (std::size_t i = 0; i < awkwardTitles.size(); ++i) {
        SCOPED_TRACE(awkwardTitles[i]);
        const auto& r = records[i + 1];
        ASSERT_EQ(r.size(), 12U);
        EXPECT_EQ(r[0], "2025-03-03");
        // The stored 09:01 UTC reads 10:01 in Paris. The fixed zero holds for up to nine titles.
        EXPECT_EQ(r[1], "10:0" + std::to_string(i + 1));
        EXPECT_EQ(r[2], "");
        EXPECT_EQ(r[3], "");
        EXPECT_EQ(r[6], "QWTR-" + std::to_string(i + 1));
        EXPECT_EQ(r[9], awkwardTitles[i]);
        EXPECT_EQ(r[10], "detail of " + awkwardTitles[i]);
    }
    EXPECT_EQ(records[2][7], "Ticket, with \"quotes\"\nand a line");
    // From 13:30 to 14:15 UTC is 14:30 to 15:15 in Paris, and the length is given in minutes.
    const auto& call = records.back();
    EXPECT_EQ(call, (std::vector<std::string>{"2025-03-04", "14:30", "15:15", "45", "manual", "meeting", "",
                                              "", "", "Call, \"quoted\"", "", ""}));
}

TEST(EventExport, JsonParsesBackWithTimesCarryingTheirOffset) {
    auto zone = base::zoneNamed("Europe/Paris");
    auto parsed = nlohmann::json::parse(exportText(ExportFormat::json, awkwardEvents(), tickets, zone));
    ASSERT_TRUE(parsed.is_array());
    // There is no header in JSON, so just the call comes on top of the titles.
    ASSERT_EQ(parsed.size(), awkwardTitles.size() + 1);
    for (std::size_t i = 0; i < awkwardTitles.size(); ++i) {
        EXPECT_EQ(parsed[i]["title"], awkwardTitles[i]);
        EXPECT_EQ(parsed[i]["end"], nullptr);
        EXPECT_EQ(parsed[i]["durationMinutes"], nullptr);
    }
    EXPECT_EQ(parsed[0]["start"], "2025-03-03T10:01:00+01:00");
    EXPECT_EQ(parsed[1]["ticketTitle"], "Ticket, with \"quotes\"\nand a line");
    EXPECT_EQ(parsed[0]["ticketTitle"], nullptr);
    const auto& call = parsed.back();
    EXPECT_EQ(call["start"], "2025-03-04T14:30:00+01:00");
    EXPECT_EQ(call["end"], "2025-03-04T15:15:00+01:00");
    EXPECT_EQ(call["durationMinutes"], 45);
    EXPECT_EQ(call["source"], "manual");

    // Summer time shows its own offset.
    auto summer = storedEvent(1, "commit", "2025-07-01 08:00:00", "x");
    auto july = nlohmann::json::parse(exportText(ExportFormat::json, {summer}, {}, zone));
    EXPECT_EQ(july[0]["start"], "2025-07-01T10:00:00+02:00");
}

TEST(EventExport, EmptySpansAreValidDocuments) {
    // With no events, JSON is still an array, CSV still has its header, and Markdown is empty, as
    // its headings come with the days.
    EXPECT_EQ(nlohmann::json::parse(exportText(ExportFormat::json, {}, {}, base::utcZone())),
              nlohmann::json::array());
    EXPECT_EQ(readCsv(exportText(ExportFormat::csv, {}, {}, base::utcZone())).size(), 1U);
    EXPECT_EQ(exportText(ExportFormat::markdown, {}, {}, base::utcZone()), "");
}

TEST(EventExport, MarkdownHasADayHeadingAndTheTimelineRowsWithPushesMerged) {
    std::vector<store::Event> events;
    // Three pushes a minute apart with 2 commits each must fold into one line: 3 pushes, 6
    // commits, from 09:00 to 09:02.
    for (int i = 0; i < 3; ++i) {
        auto push = storedEvent(i + 1, "push", "2025-03-03 09:00:00", "Pushed | to main");
        push.occurredAt += std::chrono::minutes(i);
        push.project = "grp/app";
        push.raw = nlohmann::json{{"push_data", {{"ref", "main"}, {"commit_count", 2}}}};
        events.push_back(push);
    }
    // An event on the next day starts a second heading and table. Its line break must become a
    // space, as a table row cannot span lines, and its stars are escaped.
    events.push_back(storedEvent(9, "comment", "2025-03-04 08:00:00", "Line one\nline *two*"));
    auto text = exportText(ExportFormat::markdown, events, {}, base::utcZone());
    EXPECT_EQ(
        text,
        "## Monday, 3 March 2025\n\n"
        "| Time | Tool | Action | Description | Ticket |\n|---|---|---|---|---|\n"
        "| 09:00 | github | push ×3 | Pushed \\| to main — 3 pushes · 6 commits · on main · 09:00 → 09:02 · "
        "grp/app |  |\n"
        "\n## Tuesday, 4 March 2025\n\n"
        "| Time | Tool | Action | Description | Ticket |\n|---|---|---|---|---|\n"
        "| 08:00 | github | comment | Line one line \\*two\\* |  |\n");
}

TEST(EventExport, FormatNames) {
    EXPECT_EQ(parseExportFormat("csv"), ExportFormat::csv);
    EXPECT_EQ(parseExportFormat("json"), ExportFormat::json);
    EXPECT_EQ(parseExportFormat("markdown"), ExportFormat::markdown);
    // Names match in lower case and in full; anything else gives no format instead of a default.
    EXPECT_EQ(parseExportFormat("CSV"), std::nullopt);
    EXPECT_EQ(parseExportFormat("md"), std::nullopt);
}

}  // namespace

// A spreadsheet evaluates a cell that starts with = + - @, a tab or a carriage return: such a cell from
// a calendar or a commit could open a link or run a formula when the file is opened.
TEST(EventExport, CsvCellsThatASpreadsheetWouldEvaluateStartWithAQuoteUnlessRawCellsAreAsked) {
    struct Case {
        const char* name;
        std::string title;
        std::string neutralised;
    };
    // Only the first character counts: the tab and the carriage return get the quote in front of
    // them, while an equals sign further in changes nothing.
    const Case cases[] = {
        {"a link formula", "=HYPERLINK(\"http://evil.example/\",\"x\")",
         "'=HYPERLINK(\"http://evil.example/\",\"x\")"},
        {"a plus", "+1+cmd|' /C calc'!A0", "'+1+cmd|' /C calc'!A0"},
        {"a minus", "-2+3", "'-2+3"},
        {"an at sign", "@SUM(A1:A9)", "'@SUM(A1:A9)"},
        {"a tab", "\t=1+1", "'\t=1+1"},
        {"a carriage return", "\r=1+1", "'\r=1+1"},
        {"a formula further in stays as it is", "Fix a = b + c", "Fix a = b + c"},
        {"an empty title", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto event = storedEvent(1, "commit", "2025-03-03 09:00:00", c.title);
        // The same text goes in the three free-text fields, so one event checks each of them.
        event.detail = c.title;
        event.project = c.title;
        for (auto cells : {CsvCells::neutralised, CsvCells::raw}) {
            std::string out;
            // Built directly, as the helper above has no parameter for the cell mode.
            EventExporter exporter(
                ExportFormat::csv, base::utcZone(), {}, std::nullopt,
                [&out](std::string_view text) { out.append(text); }, cells);
            // Hands over a copy, because the same event is exported again in the other mode.
            exporter.add(store::Event(event));
            exporter.finish();
            auto records = readCsv(out);
            ASSERT_EQ(records.size(), 2u);
            // Raw mode must give back the title as it was. The carriage return case also needs
            // quoting there, or the reader would take it for a broken record end.
            const auto& expected = cells == CsvCells::neutralised ? c.neutralised : c.title;
            EXPECT_EQ(records[1][8], expected) << "project";
            EXPECT_EQ(records[1][9], expected) << "title";
            EXPECT_EQ(records[1][10], expected) << "detail";
            EXPECT_EQ(records[1][0], "2025-03-03") << "the program's own cells never change";
        }
    }
}
