#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "store/database.h"
#include "store/migrations.h"
#include "store/search_index.h"
#include "support/earlier_search_index.h"
#include "support/run_mirelda.h"
#include "support/temp_dir.h"

using namespace mirelda;
namespace support = mirelda::testing;

namespace {

// Enough events that filling the search index takes a few seconds, long enough to kill it midway.
constexpr int eventsBeforeTheIndex = 400'000;
constexpr std::string_view waitNotice = "Another Mirelda is updating the database";

std::int64_t number(const store::Database& db, const std::string& sql) {
    return std::get<std::int64_t>(db.select(sql)[0]["n"]);
}

// A database as a version before the search index left it: the events, no index.
void prepareDatabaseWithoutIndex(const std::filesystem::path& path) {
    auto db = store::openDatabase(path.string());
    store::runMigrations(db);
    support::removeSearchIndex(db);
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO events (source, external_id, type, occurred_at, title, ref) "
        "SELECT 'gitlab', 'c' || i, 'commit', datetime(1700000000 + i * 60, 'unixepoch'), "
        "'Refactor the parser step ' || i, 'QWTR-' || (i % 500) FROM n",
        {std::int64_t{eventsBeforeTheIndex}});
    db.close();
}

// The program on a terminal of its own (a pseudo-terminal for all three standard streams), as a person
// runs it. Killed and reaped on destruction if still running.
class TerminalProcess {
  public:
    TerminalProcess(const std::string& program, const std::vector<std::string>& args) {
        std::vector<std::string> words{program};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        pid_ = forkpty(&terminal_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            execv(program.c_str(), argv.data());
            _exit(127);
        }
    }
    TerminalProcess(const TerminalProcess&) = delete;
    TerminalProcess& operator=(const TerminalProcess&) = delete;
    ~TerminalProcess() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (terminal_ >= 0) {
            close(terminal_);
        }
    }

    // Reads what the program writes until `enough` holds for it all or `patience` has passed; true
    // when it held.
    bool readUntil(const std::function<bool(const std::string&)>& enough,
                   std::chrono::milliseconds patience) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (!enough(output_)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) {
                return enough(output_);
            }
        }
        return true;
    }
    void signal(int number) { kill(pid_, number); }
    // Reads to the end and waits for the program.
    support::ProcessResult wait() {
        while (readSome(-1)) {
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        ended_ = true;
        support::ProcessResult result;
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        result.out = output_;
        return result;
    }
    const std::string& output() const { return output_; }

  private:
    // False at the end of the output (the terminal reads EIO once the program has gone).
    bool readSome(int timeoutMs) {
        pollfd ready{.fd = terminal_, .events = POLLIN, .revents = 0};
        if (poll(&ready, 1, timeoutMs) <= 0) {
            return timeoutMs < 0 ? false : true;
        }
        char buffer[4096];
        auto got = read(terminal_, buffer, sizeof buffer);
        if (got <= 0) {
            return false;
        }
        output_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    int pid_ = -1;
    int terminal_ = -1;
    bool ended_ = false;
    std::string output_;
};

// The last "Preparing the search index: N %" the program showed; -1 before any.
int lastPercent(const std::string& output) {
    static const std::regex shown("Preparing the search index: ([0-9]+) %");
    int percent = -1;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), shown); it != std::sregex_iterator();
         ++it) {
        percent = std::stoi((*it)[1]);
    }
    return percent;
}

}  // namespace

// A search on a terminal finishes the index before answering, showing how far it is. Killed midway, it
// leaves an index that is exact as far as it got; the next searches go on from there, two at once
// without indexing any event twice.
TEST(MigrationRace, AKillDuringTheFillLosesNothingAndTheNextSearchesFinishIt) {
    support::TempDir config;
    const auto path = config.path() / "mirelda.db";
    prepareDatabaseWithoutIndex(path);
    const std::vector<std::string> search = {
        "--config-dir", config.path().string(), "search", "parser", "--limit", "1"};

    {
        TerminalProcess first(MIRELDA_BINARY, search);
        ASSERT_TRUE(first.readUntil([](const std::string& out) { return lastPercent(out) >= 10; },
                                    std::chrono::seconds(60)))
            << first.output();
        first.signal(SIGKILL);
        auto killed = first.wait();
        ASSERT_EQ(killed.signal, SIGKILL) << "the fill ended before the kill: add events\n" << killed.out;
    }
    {
        auto db = store::openDatabase(path.string(), store::OpenMode::mustExist);
        auto progress = store::searchIndexProgress(db);
        EXPECT_FALSE(progress.complete);
        EXPECT_GE(progress.percent, 10);
        EXPECT_EQ(number(db, "SELECT count(*) AS n FROM events_search WHERE events_search MATCH 'parser'"),
                  number(db,
                         "SELECT count(*) AS n FROM events WHERE id > (SELECT indexed_above FROM "
                         "search_index_fill)"));
    }

    TerminalProcess second(MIRELDA_BINARY, search);
    TerminalProcess third(MIRELDA_BINARY, search);
    for (auto* process : {&second, &third}) {
        auto done = process->wait();
        EXPECT_EQ(done.exitCode, 0) << done.out;
        EXPECT_NE(done.out.find("Preparing the search index: done."), std::string::npos) << done.out;
        EXPECT_NE(done.out.find("Refactor the parser step 400000"), std::string::npos) << done.out;
        EXPECT_EQ(done.out.find("being prepared"), std::string::npos) << done.out;
    }

    auto db = store::openDatabase(path.string(), store::OpenMode::mustExist);
    EXPECT_TRUE(store::searchIndexProgress(db).complete);
    EXPECT_EQ(number(db, "SELECT count(*) AS n FROM events_search WHERE events_search MATCH 'parser'"),
              eventsBeforeTheIndex);
    EXPECT_EQ(number(db, "SELECT count(*) AS n FROM events_search WHERE events_search MATCH '\"step 4242\"'"),
              1);
    EXPECT_EQ(number(db, "SELECT count(*) AS n FROM schema_migrations WHERE name IN ('" +
                             std::string(support::firstSearchIndexMigration) + "', '" +
                             std::string(support::searchIndexRebuild) + "')"),
              2);
}

// A command that finds another writer holding the database waits for it, says so, then migrates; a
// search that no person watches answers at once from the events already indexed and says what may be
// missing.
TEST(MigrationRace, ASecondProcessWaitsForTheWriterAndASearchOffATerminalSaysTheIndexIsPrepared) {
    support::TempDir config;
    const auto path = config.path() / "mirelda.db";
    prepareDatabaseWithoutIndex(path);

    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> writer(raw, sqlite3_close_v2);
    ASSERT_EQ(sqlite3_exec(writer.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    support::RunningProcess waiting(
        MIRELDA_BINARY, {"--config-dir", config.path().string(), "search", "parser", "--limit", "2"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waiting.errorsSoFar().find(waitNotice) == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the second process never said it waits";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(sqlite3_exec(writer.get(), "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);

    auto searched = waiting.wait();
    EXPECT_EQ(searched.exitCode, 0) << searched.err;
    // The newest events first: the migration indexed them at once.
    EXPECT_NE(searched.out.find("QWTR-0  Refactor the parser step 400000\n"), std::string::npos)
        << searched.out;
    EXPECT_NE(searched.out.find("QWTR-499  Refactor the parser step 399999\n"), std::string::npos)
        << searched.out;
    auto db = store::openDatabase(path.string(), store::OpenMode::mustExist);
    auto progress = store::searchIndexProgress(db);
    ASSERT_FALSE(progress.complete);
    EXPECT_NE(searched.err.find("The search index is being prepared (" + std::to_string(progress.percent) +
                                " %): results may be missing until it is done.\n"),
              std::string::npos)
        << searched.err;
    EXPECT_EQ(number(db, "SELECT count(*) AS n FROM events_search WHERE events_search MATCH 'parser'"),
              static_cast<std::int64_t>(store::firstFillRows));
    EXPECT_EQ(number(db, "SELECT count(*) AS n FROM schema_migrations"),
              static_cast<std::int64_t>(store::migrations().size()));
}
