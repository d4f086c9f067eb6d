/*
 * Puts something that is not a database where mirelda.db belongs and runs each command against it
 * as a separate process. The test crosses the table of bad databases with the list of commands,
 * and expects the same exit code and the same single line of error from every pair.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "support/run_mirelda.h"
#include "support/temp_dir.h"

using namespace mirelda;
namespace support = mirelda::testing;

namespace {

// What can stand where mirelda.db belongs, and what SQLite says about it.
struct BadDatabase {
    const char* name;
    void (*make)(const std::filesystem::path& path);
    const char* reason;
};

// The text comes to 7,800 bytes, far more than SQLite's 100-byte header, so SQLite has a full
// header to read and reject. A folder fails earlier, when the file is opened, hence the other
// reason.
const BadDatabase badDatabases[] = {
    {"a text file",
     [](const std::filesystem::path& path) {
         std::ofstream file(path);
         for (int i = 0; i < 200; ++i) {
             file << "This is not a database, only some text.";
         }
     },
     "file is not a database"},
    {"a folder", [](const std::filesystem::path& path) { std::filesystem::create_directory(path); },
     "unable to open database file"},
};

}  // namespace

// Each command that needs mirelda.db says which file it could not open, not only SQLite's reason,
// and leaves the file as it was.
TEST(CommandFailures, NameTheDatabaseFileThatCannotBeOpened) {
    const std::vector<std::vector<std::string>> commands = {
        {"collect", "--date", "2025-03-04"},
        {"standup", "--date", "2025-03-04"},
        {"add", "note", "--title", "Pairing", "--date", "2025-03-04", "--start", "10:00"},
        {"backfill", "--since", "2025-03-03", "--until", "2025-03-04", "--delay", "0"},
        {"test-connection", "github"},
        {"config"},
        {"config", "get", "timezone"},
        {"config", "set", "timezone", "Europe/Paris"},
        {"sign-in"},
        {"sign-out"},
    };
    for (const auto& bad : badDatabases) {
        for (const auto& command : commands) {
            SCOPED_TRACE(std::string(bad.name) + ": " + command.front() +
                         (command.size() > 1 ? " " + command[1] : ""));
            // A new folder for each pair, so that no command meets what an earlier one left
            // behind.
            support::TempDir config;
            auto database = config.path() / "mirelda.db";
            bad.make(database);
            // Deleting the file, or putting a file in place of the folder, would change this type.
            auto before = std::filesystem::status(database).type();

            std::vector<std::string> args{"--config-dir", config.path().string()};
            args.insert(args.end(), command.begin(), command.end());
            auto result = support::runProcess(MIRELDA_BINARY, args);

            EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
            EXPECT_EQ(result.err, "Cannot open " + database.string() + ": " + bad.reason + "\n");
            EXPECT_EQ(std::filesystem::status(database).type(), before);
        }
    }
}
