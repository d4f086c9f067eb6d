#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "store/event.h"
#include "store/work_item.h"

namespace mirelda::views {

enum class ExportFormat { csv, json, markdown };

// Shared with the stand-up's formats (standup_formats.h):
// JSON text with C1 controls and bidirectional overrides escaped, so it does nothing to a terminal.
std::string withTerminalCodesEscaped(std::string json);
// Text with Markdown's own characters escaped and line breaks made blanks.
std::string markdownText(std::string_view text);
// A link target inside "(…)": blanks, brackets and angle brackets percent-encoded.
std::string markdownUrl(std::string_view url);

// Whether a CSV cell that a spreadsheet would evaluate (one starting with "=", "+", "-", "@", a tab or a
// carriage return) is written with a "'" before it, so that it reads as text: a calendar or a commit
// title could otherwise open a link or run a formula when the file is opened. `raw` is for programs
// that read the file.
enum class CsvCells { neutralised, raw };

// "csv", "json" or "markdown"; none for anything else.
std::optional<ExportFormat> parseExportFormat(std::string_view name);

// Writes events, in timeline order, in one of the export formats, handing each finished piece of text
// to `write` as soon as it is complete: only the Markdown form keeps one day's events back, to merge
// its pushes as the timeline does. Times are shown in `zone`.
//
// - CSV (RFC 4180): a header row, then one row per event: day, start, end, duration (minutes, for
//   meetings and calls), source, type, ticket key, ticket title, project, title, detail, url. Lines end
//   with CRLF; a field holding a comma, a quote or a line break is quoted, its quotes doubled. Cells are
//   neutralised as `cells` says (a neutralised cell is quoted too).
// - JSON: one array of objects; times in ISO 8601 with their offset. Control characters and
//   bidirectional overrides inside texts are written as \u escapes: the document reads back exact and
//   does nothing to a terminal that shows it.
// - Markdown: a heading per day, then the day's rows as the timeline shows them.
class EventExporter {
  public:
    using Write = std::function<void(std::string_view)>;

    EventExporter(ExportFormat format, base::Zone zone, const store::TicketTitleMap& tickets,
                  std::optional<std::string> jiraUrl, Write write, CsvCells cells = CsvCells::neutralised);

    void add(store::Event&& event);
    // Writes what is still held back and closes the document; call it once, after the last event.
    void finish();

  private:
    void flushDay();

    ExportFormat format_;
    base::Zone zone_;
    const store::TicketTitleMap& tickets_;
    std::optional<std::string> jiraUrl_;
    Write write_;
    CsvCells cells_;
    std::size_t count_ = 0;
    std::string day_;
    std::vector<store::Event> dayEvents_;
};

// One CSV field as RFC 4180 writes it, neutralised as `cells` says.
std::string csvField(std::string_view text, CsvCells cells = CsvCells::raw);

}  // namespace mirelda::views
