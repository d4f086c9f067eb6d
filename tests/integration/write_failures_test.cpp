#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "store/database.h"
#include "support/config_folder.h"
#include "support/github_answers.h"
#include "support/run_mirelda.h"
#include "support/stand_in_server.h"
#include "support/temp_dir.h"

using namespace mirelda;
namespace support = mirelda::testing;
using nlohmann::json;
using support::Reply;

namespace {

constexpr int commitsPerDay = 100;
// The first run stores the first week; the run on a full disk goes on for seven more.
constexpr int daysCollected = 56;
// How much the file may grow beyond the first week before the writes fail: room for a few more weeks
// of commits, not for all of them.
constexpr std::uint64_t roomLeft = 3 * 1024 * 1024;
// Nobody: a test that runs as root writes whatever the permissions say.
constexpr uid_t unprivilegedUser = 65534;

// GitHub's commit search: `commitsPerDay` commits with long messages on each day asked for.
Reply searchAnswer(const support::RecordedRequest& request) {
    return support::github::commitSearch(request, commitsPerDay, 7, [](int n) {
        return "QWTR-" + std::to_string(n) + " step " + std::string(600, 'x');
    });
}

std::set<std::string> storedEvents(const store::Database& db) {
    std::set<std::string> ids;
    for (const auto& row : db.select("SELECT source, external_id, type, title FROM events")) {
        ids.insert(*store::textOf(row["source"]) + "|" + *store::textOf(row["external_id"]) + "|" +
                   *store::textOf(row["type"]) + "|" + *store::textOf(row["title"]));
    }
    return ids;
}

std::string integrity(const store::Database& db) {
    return store::textOf(db.select("PRAGMA integrity_check")[0]["integrity_check"]).value_or("");
}

bool contains(const std::set<std::string>& all, const std::set<std::string>& part) {
    return std::includes(all.begin(), all.end(), part.begin(), part.end());
}

// Gives the folder and everything in it to `user`, so that its permissions apply to the program.
void handOver(const std::filesystem::path& folder, uid_t user) {
    ASSERT_EQ(chown(folder.c_str(), user, user), 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        ASSERT_EQ(chown(entry.path().c_str(), user, user), 0);
    }
}

// A copy of the program that `user` may run: the build folder can sit below a folder only its owner
// may enter (a fresh clone in a private temporary folder).
std::filesystem::path programFor(const support::TempDir& place, uid_t user) {
    auto program = place / "mirelda";
    std::filesystem::copy_file(MIRELDA_BINARY, program);
    std::filesystem::permissions(place.path(), std::filesystem::perms::owner_all |
                                                   std::filesystem::perms::group_exec |
                                                   std::filesystem::perms::others_exec);
    if (chown(program.c_str(), user, user) != 0) {
        throw std::runtime_error("cannot hand the program's copy over");
    }
    return program;
}

}  // namespace

// A collection whose writes fail halfway (the file reaches the size limit, as on a disk that fills
// up): the run ends in failure with a message naming the file and what to do, every event stored
// before is still there in a whole database, and once there is room again the next run completes.
TEST(WriteFailures, ACollectionOnAFullDiskKeepsEverythingStoredBefore) {
    support::TempDir config;
    support::saveSettingsIn(config, {{"timezone", "UTC"},
                                     {"github.username", "ada"},
                                     {"github.token", "ghp_secret"},
                                     {"gitlab.url", ""}});
    support::StandInServer github;
    github.on("GET", "/search/commits", support::ReplyHandler(searchAnswer));
    github.on("GET", "/users/ada/events", Reply::json(json::array()));
    auto collect = [&](int days) {
        return support::github::collectDaysArgs(config.path(), github.url(), "2025-01-01", days);
    };
    const auto dbPath = config.path() / "mirelda.db";

    auto firstWeek = support::runProcess(MIRELDA_BINARY, collect(7));
    ASSERT_EQ(firstWeek.exitCode, 0) << firstWeek.out << firstWeek.err;
    std::set<std::string> before;
    support::withConfigDatabase(config, [&](const store::Database& db) { before = storedEvents(db); });
    ASSERT_GE(before.size(), std::size_t{7 * commitsPerDay});
    // The events of the first week and the commits of the later weeks, whatever else a run records.
    const std::size_t everything = before.size() + std::size_t{(daysCollected - 7) * commitsPerDay};

    auto full = support::runLimited(MIRELDA_BINARY, collect(daysCollected),
                                    {.fileSize = std::filesystem::file_size(dbPath) + roomLeft, .user = {}});
    EXPECT_EQ(full.exitCode, 1) << full.out << full.err;
    EXPECT_NE(full.out.find("[github] Cannot write to " + dbPath.string() +
                            ": the file has reached the size limit set for this program (ulimit -f). Raise "
                            "the limit and try again.\n"),
              std::string::npos)
        << full.out << full.err;
    EXPECT_EQ(full.out.find("disk I/O error"), std::string::npos) << full.out;
    support::withConfigDatabase(config, [&](const store::Database& db) {
        EXPECT_EQ(integrity(db), "ok");
        auto after = storedEvents(db);
        EXPECT_TRUE(contains(after, before));
        // The failure came halfway: later weeks were stored, not all of them.
        EXPECT_GT(after.size(), before.size());
        EXPECT_LT(after.size(), everything);
    });

    auto again = support::runProcess(MIRELDA_BINARY, collect(daysCollected));
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    support::withConfigDatabase(config, [&](const store::Database& db) {
        EXPECT_EQ(integrity(db), "ok");
        auto after = storedEvents(db);
        EXPECT_TRUE(contains(after, before));
        EXPECT_EQ(after.size(), everything);
    });
}

// Commands that write to a database the user may not write: the message names the file, says why it
// is read-only and what to do, and what was stored stays as it was. Commands that only read work as
// usual and say nothing of it.
TEST(WriteFailures, CommandsOnAReadOnlyDatabaseSayWhyAndLoseNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> command;
        bool folderReadOnly;
        std::string reason;     // after "Cannot write to {file}: the database is read-only ("
        std::string printed{};  // for a command that only reads: part of what it prints
    };
    const std::vector<Case> cases = {
        {"the settings listed from a read-only folder", {"config"}, true, "", "timezone = UTC"},
        {"a stand-up from a read-only folder", {"standup", "--date", "2025-03-03"}, true, "", "Lundi 3 mars"},
        {"a search in a read-only folder",
         {"search", "kept"},
         true,
         "",
         "2025-03-03 09:00  manual  note  Kept"},
        {"an export from a read-only file", {"export", "--from", "2025-03-03"}, false, "", ",manual,note,"},
        {"a note added to a read-only file",
         {"add", "note", "--title", "Pairing", "--date", "2025-03-04", "--start", "10:00"},
         false,
         "the file does not allow writing). Give your user write access to the file and try again."},
        {"a setting saved in a read-only file",
         {"config", "set", "timezone", "Europe/Paris"},
         false,
         "the file does not allow writing). Give your user write access to the file and try again."},
        {"a note added in a read-only folder",
         {"add", "note", "--title", "Pairing", "--date", "2025-03-04", "--start", "10:00"},
         true,
         "its folder {folder} does not allow writing). Give your user write access to that folder and try "
         "again."},
        {"a collection in a read-only folder",
         {"collect", "--date", "2025-03-04"},
         true,
         "its folder {folder} does not allow writing). Give your user write access to that folder and try "
         "again."},
    };
    const bool asRoot = geteuid() == 0;
    support::TempDir programPlace;
    const std::string program = asRoot ? programFor(programPlace, unprivilegedUser).string() : MIRELDA_BINARY;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        support::TempDir config;
        support::saveSettingsIn(config, {{"timezone", "UTC"}, {"gitlab.url", ""}});
        auto kept = support::runProcess(
            MIRELDA_BINARY, {"--config-dir", config.path().string(), "add", "note", "--title", "Kept",
                             "--date", "2025-03-03", "--start", "09:00"});
        ASSERT_EQ(kept.exitCode, 0) << kept.err;
        std::set<std::string> before;
        support::withConfigDatabase(config, [&](const store::Database& db) { before = storedEvents(db); });
        const auto dbPath = config.path() / "mirelda.db";
        if (asRoot) {
            handOver(config.path(), unprivilegedUser);
        }
        std::filesystem::permissions(c.folderReadOnly ? config.path() : dbPath,
                                     std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::remove);

        std::vector<std::string> args{"--config-dir", config.path().string()};
        args.insert(args.end(), c.command.begin(), c.command.end());
        auto result = support::runLimited(
            program, args,
            {.fileSize = {}, .user = asRoot ? std::optional<uid_t>(unprivilegedUser) : std::nullopt});

        std::string reason = c.reason;
        if (auto at = reason.find("{folder}"); at != std::string::npos) {
            reason.replace(at, 8, config.path().string());
        }
        if (!c.printed.empty()) {
            EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
            EXPECT_NE(result.out.find(c.printed), std::string::npos) << result.out;
            EXPECT_EQ(result.err, "");
        } else {
            const auto expected =
                "Cannot write to " + dbPath.string() + ": the database is read-only (" + reason;
            EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
            EXPECT_NE((result.out + result.err).find(expected), std::string::npos)
                << result.out << result.err;
        }

        std::filesystem::permissions(c.folderReadOnly ? config.path() : dbPath,
                                     std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
        support::withConfigDatabase(config, [&](const store::Database& db) {
            EXPECT_EQ(integrity(db), "ok");
            EXPECT_EQ(storedEvents(db), before);
        });
    }
}
