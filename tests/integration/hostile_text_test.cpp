// Text written by others (a meeting subject, a commit title, a server's error page) reaches the
// terminal inert: no control sequence, no reordering, whatever command prints it. A file written with
// --output keeps the data exact.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "store/database.h"
#include "store/migrations.h"
#include "store/settings.h"
#include "support/config_folder.h"
#include "support/run_mirelda.h"
#include "support/stand_in_server.h"
#include "support/temp_dir.h"

using namespace mirelda;
namespace support = mirelda::testing;
using support::Reply;

namespace {

// Sets the clipboard, clears the screen, paints in red, rings, overrides the direction of what follows,
// and a C1 CSI (U+009B) and a raw 0x9B byte that 8-bit terminals read as one.
const std::string hostileSubject =
    "Sprint \x1b]52;c;ZWNobyBvd25lZA==\x07 review \x1b[2J\x1b[31mred\x1b[0m \xe2\x80\xae"
    "evil\xe2\x81\xa6 \xc2\x9b"
    "1m \x9b"
    "2J end";

// Whether the bytes are well-formed UTF-8 (a raw 0x9B byte is not).
bool isUtf8(std::string_view text) {
    // Moves one whole sequence at a time, so i always stands on a lead byte; an empty text passes.
    for (std::size_t i = 0; i < text.size();) {
        auto lead = static_cast<unsigned char>(text[i]);
        // The high bits of the lead byte give the length: 0xC2 >> 5 is 6, so two bytes. A lone
        // 0x9B fits no pattern (its top bits are 10) and gets 0.
        std::size_t n = lead < 0x80           ? 1
                        : (lead >> 5) == 0x6  ? 2
                        : (lead >> 4) == 0xE  ? 3
                        : (lead >> 3) == 0x1E ? 4
                                              : 0;
        // Tested before the loop below, which reads up to text[i + n - 1] and would otherwise run
        // past the end on a cut-off sequence.
        if (n == 0 || i + n > text.size()) {
            return false;
        }
        // Each following byte must have the form 10xxxxxx.
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += n;
    }
    return true;
}

// What may not reach a terminal from others' text: ESC, BEL, U+202E, U+2066, U+009B, a byte that is not
// UTF-8, a carriage return that ends no line.
void expectInert(const std::string& printed) {
    for (std::string_view forbidden : {"\x1b", "\x07", "\xe2\x80\xae", "\xe2\x81\xa6", "\xc2\x9b"}) {
        EXPECT_EQ(printed.find(forbidden), std::string::npos) << printed;
    }
    EXPECT_TRUE(isUtf8(printed)) << printed;
    for (std::size_t i = 0; i < printed.size(); ++i) {
        if (printed[i] == '\r') {
            // When the carriage return is the last character, i + 1 equals the size and substr
            // gives an empty string rather than throwing, so that case fails the check as well.
            EXPECT_EQ(printed.substr(i + 1, 1), "\n") << "a carriage return that is no line end: " << printed;
        }
    }
}

// Binary mode keeps the line ends as they are on disk, which the searches for \r\n and for the
// exact subject depend on.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Gives each test its own config folder holding one meeting with the hostile subject. GoogleTest
// builds a new fixture object per test, so events and settings added by one test are not seen by
// another.
class HostileText : public ::testing::Test {
  protected:
    void SetUp() override {
        support::saveSettingsIn(config_, {{"timezone", "UTC"}, {"gitlab.url", ""}});
        support::withConfigDatabase(config_, [](const store::Database& db) {
            // The subject and detail are bound as parameters, so their control bytes need no SQL
            // quoting. The detail mixes a line break that must survive with an escape that must
            // not.
            db.execute(
                "INSERT INTO events (source, external_id, type, occurred_at, ended_at, title, detail, raw) "
                "VALUES ('teams', 'm1', 'meeting', '2025-03-07 08:00:00', '2025-03-07 08:45:00', ?, ?, "
                "'{}')",
                {hostileSubject, "line one\r\nline \x1b[2Atwo"});
        });
    }
    support::ProcessResult run(std::vector<std::string> args) {
        args.insert(args.begin(), {"--config-dir", config_.path().string()});
        return support::runProcess(MIRELDA_BINARY, args);
    }
    support::TempDir config_;
};

}  // namespace

TEST_F(HostileText, ReachesStandardOutputInert) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"CSV export", {"export", "--from", "2025-03-07"}},
        {"Markdown export", {"export", "--from", "2025-03-07", "--format", "markdown"}},
        {"JSON export", {"export", "--from", "2025-03-07", "--format", "json"}},
        {"stand-up", {"standup", "--date", "2025-03-07"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = run(c.args);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        // Guards against an empty output, which would pass the inert check without having printed
        // the meeting at all.
        EXPECT_NE(result.out.find("Sprint"), std::string::npos) << result.out;
        expectInert(result.out);
    }
    // The placeholder shows where something was taken out; the text around it stays.
    auto csv = run({"export", "--from", "2025-03-07"}).out;
    // ESC and BEL each become one U+FFFD (EF BF BD), while the printable rest of the sequence,
    // such as ]52;c; or [2J, remains as harmless text.
    EXPECT_NE(csv.find("Sprint \xef\xbf\xbd]52;c;ZWNobyBvd25lZA==\xef\xbf\xbd review \xef\xbf\xbd[2J"),
              std::string::npos)
        << csv;
    EXPECT_NE(csv.find("\"line one\r\nline \xef\xbf\xbd[2Atwo\""), std::string::npos)
        << "a cell's line break stays" << csv;
}

TEST_F(HostileText, AFileWrittenWithOutputKeepsTheDataExact) {
    auto path = config_.path() / "week.csv";
    auto result = run({"export", "--from", "2025-03-07", "--output", path.string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // A plain search works on the CSV because the subject holds no double quote, which the format
    // would have doubled.
    EXPECT_NE(fileText(path).find(hostileSubject), std::string::npos);

    // JSON escapes what would act on a terminal, so its text is exact on standard output too.
    auto json = nlohmann::json::parse(run({"export", "--from", "2025-03-07", "--format", "json"}).out);
    ASSERT_EQ(json.size(), 1u);
    // Searching for the byte 9B followed by 2J skips the earlier U+009B, whose last byte is also
    // 9B but is followed by 1m. The literal is split because a hex escape would otherwise swallow
    // the digit 2.
    EXPECT_EQ(json[0]["title"], hostileSubject.substr(0, hostileSubject.find("\x9b"
                                                                             "2J")) +
                                    "\xef\xbf\xbd" + "2J end")
        << "only the byte that is not UTF-8 is replaced, as before";
}

TEST_F(HostileText, ReachesTheCollectionLogInert) {
    support::StandInServer github;
    // The error page ends with a carriage return that has no line feed after it, so the last check
    // of expectInert has something to catch.
    github.on("GET", "/search/commits",
              Reply::text("<h1>Bad credentials \x1b]52;c;ZWNobyBvd25lZA==\x07\x1b[2J</h1>\r\x1b[1A", 401,
                          "text/html"));
    support::StandInServer calendar;
    // DTEND has only seven digits, so it is no valid date, and the collection has to report the
    // event by its title. DTSTART falls on the day both commands ask for.
    calendar.on("GET", "/feed.ics",
                Reply::text("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:b\r\nSUMMARY:Broken "
                            "\x1b[2J\xe2\x80\xae"
                            "x\r\nDTSTART:20250304T100000Z\r\nDTEND:2025030\r\nLOCATION:Microsoft Teams "
                            "Meeting\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
                            200, "text/calendar"));
    support::saveSettingsIn(config_, {{"timezone", "UTC"},
                                      {"gitlab.url", ""},
                                      {"github.username", "ada"},
                                      {"github.token", "ghp_secret"},
                                      {"teams.ics_url", calendar.url("/feed.ics")}});
    for (const char* command : {"collect", "backfill"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args{"--config-dir", config_.path().string(), "--endpoint",
                                      "github-api=" + github.url(), command};
        if (std::string_view(command) == "collect") {
            args.insert(args.end(), {"--date", "2025-03-04"});
        } else {
            args.insert(args.end(), {"--since", "2025-03-04", "--until", "2025-03-04", "--delay", "0",
                                     "--sources", "teams,github"});
        }
        auto result = support::runProcess(MIRELDA_BINARY, args);
        EXPECT_NE(result.out.find("Bad credentials"), std::string::npos) << result.out;
        expectInert(result.out);
        expectInert(result.err);
    }
    auto collect = support::runProcess(
        MIRELDA_BINARY, {"--config-dir", config_.path().string(), "--endpoint", "github-api=" + github.url(),
                         "collect", "--date", "2025-03-04"});
    // The escape and the three-byte U+202E are each replaced by a single U+FFFD, which leaves [2J
    // and x around them.
    EXPECT_NE(collect.out.find("the event \"Broken \xef\xbf\xbd[2J\xef\xbf\xbdx\""), std::string::npos)
        << collect.out;
}

TEST_F(HostileText, CsvCellsThatWouldRunAsFormulasGetAQuoteUnlessRawCellsAreAsked) {
    support::withConfigDatabase(config_, [](const store::Database& db) {
        // This second meeting has no end time and no detail, hence the empty fields around its
        // title in the row expected below.
        db.execute(
            "INSERT INTO events (source, external_id, type, occurred_at, title, raw) VALUES ('teams', 'm2', "
            "'meeting', '2025-03-07 09:00:00', '=HYPERLINK(\"http://evil.example/\",\"x\")', '{}')");
    });
    auto path = config_.path() / "week.csv";
    // The title as a CSV cell: wrapped in quotes, with each inner quote doubled.
    const std::string cell = "\"=HYPERLINK(\"\"http://evil.example/\"\",\"\"x\"\")\"";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string cell;
    };
    // For the guarded cells, substr(1) drops the opening quote and the prefix puts it back with an
    // apostrophe after it, so "=HYPERLINK becomes "'=HYPERLINK. Two cases write to the same path,
    // hence --force.
    const Case cases[] = {
        {"standard output", {}, "\"'" + cell.substr(1)},
        {"a file", {"--output", path.string(), "--force"}, "\"'" + cell.substr(1)},
        {"raw cells for a program", {"--raw-cells"}, cell},
        {"raw cells in a file", {"--raw-cells", "--output", path.string(), "--force"}, cell},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"export", "--from", "2025-03-07"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto result = run(args);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        // With --output the rows are in the file and standard output is expected to be empty. If
        // the last case failed to replace the earlier file, the apostrophe left there would make
        // the search fail.
        auto text = result.out.empty() ? fileText(path) : result.out;
        // The fields on both sides and the line end are part of the search, so an extra character
        // in front of the cell or behind it is noticed.
        EXPECT_NE(text.find(",09:00,,,teams,meeting,,,," + c.cell + ",,\r\n"), std::string::npos) << text;
    }
    auto help = run({"export", "--help"});
    EXPECT_NE(help.out.find("--raw-cells"), std::string::npos) << help.out;
}
