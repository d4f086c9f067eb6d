#pragma once
// Fills a migrated database with years of activity for the benchmarks: one transaction and one
// prepared statement, the schema's own indexes and triggers kept up to date as the program's would be.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/time.h"
#include "store/database.h"
#include "store/migrations.h"
#include "support/earlier_search_index.h"

namespace bench {

struct FillPlan {
    // Events spread at random over [first, last), plus `busyDayEvents` on the busy day.
    int randomEvents = 1'000'000;
    // Has to lie before last: times are drawn as an offset of 0 to last - first - 1 seconds, which
    // needs a range of at least one second.
    mirelda::base::Instant first;
    mirelda::base::Instant last;
    std::optional<mirelda::base::Instant> busyDayStart;  // its UTC start; 24 hours long
    // Without a busyDayStart this many events are still written, at random times like the rest.
    int busyDayEvents = 300;
    // At least 1, because keys are drawn from 0 to ticketKeys - 1, and not below activeKeys, or
    // the sliding window would start at a negative index.
    int ticketKeys = 400;
    // How many keys one works on at a time: 0 draws every event's key from all of them; n draws it
    // from the n keys "current" at the event's time, as a person moves from ticket to ticket.
    int activeKeys = 0;
    // A third of the code events carry a conventional-commit scope ("feat(login): …").
    bool scopedTitles = false;
    int openWorkItems = 0;
    // The program never runs ANALYZE; a benchmark of a single query may want the planner's best.
    bool analyze = false;
    // Key and value pairs for the settings table, written last. When a key appears twice, the
    // later pair wins.
    std::vector<std::pair<std::string, std::string>> settings;
};

// The database of bench/window.sh (and of the search index's fill in bench/search_bench.cpp): nine
// years of activity, about 300 events a day over 3,000 ticket keys, open work, and a last day of 300
// events (the stand-up day while "today" is later).
inline FillPlan windowPlan() {
    using mirelda::base::fromDbTime;
    // Days are Paris days: the last one, Friday 11 December 2026, starts at 23:00 UTC the day before.
    return {.randomEvents = 1'000'000,
            .first = fromDbTime("2017-12-10 23:00:00"),
            .last = fromDbTime("2026-12-10 23:00:00"),
            .busyDayStart = fromDbTime("2026-12-10 23:00:00"),
            .busyDayEvents = 300,
            .ticketKeys = 3000,
            .activeKeys = 40,
            .scopedTitles = true,
            .openWorkItems = 16,
            .analyze = false,
            .settings = {{"timezone", "Europe/Paris"}, {"jira.url", "https://team.example.net"}}};
}

// A bare connection for filling benchmark databases in bulk, past the program's own store.
struct Sqlite {
    sqlite3* db = nullptr;
    // sqlite3_close accepts null, so a connection that was never opened needs no test.
    ~Sqlite() { sqlite3_close(db); }
    void exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            // SQLite allocated the message, so it is copied before being freed and the exception
            // owns its text. The statement is cut to 80 characters to keep the error readable.
            std::string message = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(message + " in: " + sql.substr(0, 80));
        }
    }
};

namespace detail {

using Statement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;

// The returned pointer finalizes the statement when it goes out of scope. On failure SQLite leaves
// raw null, so there is nothing to release before throwing.
inline Statement prepare(Sqlite& sqlite, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(sqlite.db, sql, -1, &raw, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(sqlite.db));
    }
    return Statement(raw, sqlite3_finalize);
}

// Runs a statement that returns no rows, so anything but SQLITE_DONE is an error. The reset makes
// it ready for the next row but keeps its bindings, which is why callers must bind each parameter
// again, nulls included.
inline void step(Sqlite& sqlite, sqlite3_stmt* statement) {
    if (sqlite3_step(statement) != SQLITE_DONE) {
        throw std::runtime_error(sqlite3_errmsg(sqlite.db));
    }
    sqlite3_reset(statement);
}

// Both point to string literals, so a bind may use them without a copy.
struct Kind {
    const char* source;
    const char* type;
};

// A typical mix: mostly pushes, commits, comments and ticket changes; a few merge requests.
inline const Kind& kindFor(int percent) {
    struct Share {
        int below;
        Kind kind;
    };
    // The bounds are cumulative and must rise, as the first one above percent wins. A draw of 72
    // passes 70 and stops at 73, giving mr_opened, which therefore gets 3 draws in 100.
    static constexpr Share shares[] = {
        {20, {"github", "push"}},      {40, {"github", "commit"}},    {55, {"gitlab", "push"}},
        {70, {"gitlab", "comment"}},   {73, {"gitlab", "mr_opened"}}, {78, {"gitlab", "review"}},
        {80, {"github", "pr_merged"}}, {92, {"jira", "transition"}},  {100, {"teams", "meeting"}}};
    for (const auto& share : shares) {
        if (percent < share.below) {
            return share.kind;
        }
    }
    // Reached for 100 and above only; the caller draws from 0 to 99.
    return shares[0].kind;
}

// The number comes from the index and not from a count per project, so no two keys share one: 0,
// 1, 2 and 3 give QWTR-1, PLAT-2, MOBI-3 and QWTR-4.
inline std::string ticketKey(int index) {
    static constexpr const char* projects[] = {"QWTR", "PLAT", "MOBI"};
    return std::string(projects[index % 3]) + "-" + std::to_string(index + 1);
}

}  // namespace detail

// `none`: a database as the versions before the search index left it, for measuring its fill.
enum class SearchIndex { current, none };

inline void fillDatabase(const std::filesystem::path& path, const FillPlan& plan,
                         SearchIndex searchIndex = SearchIndex::current) {
    using namespace mirelda;
    using namespace detail;
    {
        auto db = store::openDatabase(path.string());
        store::runMigrations(db);
        if (searchIndex == SearchIndex::none) {
            mirelda::testing::removeSearchIndex(db);
        }
        db.close();
    }
    Sqlite sqlite;
    if (sqlite3_open(path.c_str(), &sqlite.db) != SQLITE_OK) {
        throw std::runtime_error("cannot open the bench database");
    }
    sqlite.exec("PRAGMA journal_mode = WAL");
    sqlite.exec("PRAGMA synchronous = OFF");
    sqlite.exec("BEGIN");

    // Titles first: a title stored after its events re-indexes them all for the search.
    auto ticket = prepare(sqlite, "INSERT INTO tickets (key, summary, fetched_at) VALUES (?, ?, ?)");
    for (int k = 0; k < plan.ticketKeys; ++k) {
        std::string key = ticketKey(k);
        std::string summary = "Ticket number " + std::to_string(k + 1) + ": make the login page faster";
        sqlite3_bind_text(ticket.get(), 1, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ticket.get(), 2, summary.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ticket.get(), 3, "2025-03-01 00:00:00", -1, SQLITE_STATIC);
        step(sqlite, ticket.get());
    }

    auto insert =
        prepare(sqlite,
                "INSERT INTO events (source, external_id, type, occurred_at, ended_at, title, project, ref, "
                "url, detail, raw, highlighted, created_at, updated_at) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");

    // Collectors store a day's events together, so rows come roughly in time order.
    std::mt19937 random(42);
    std::uniform_int_distribution<long long> anyTime(0, (plan.last - plan.first).count() - 1);
    std::uniform_int_distribution<int> anyKind(0, 99);
    std::uniform_int_distribution<int> anyTicket(0, plan.ticketKeys - 1);
    std::uniform_int_distribution<int> anyActive(0, std::max(plan.activeKeys, 1) - 1);
    std::vector<base::Instant> times;
    times.reserve(static_cast<std::size_t>(plan.randomEvents + plan.busyDayEvents));
    if (plan.busyDayStart) {
        for (int i = 0; i < plan.busyDayEvents; ++i) {
            times.push_back(*plan.busyDayStart + std::chrono::hours(7) + std::chrono::seconds(i * 130));
        }
    }
    auto busyEnd = plan.busyDayStart ? *plan.busyDayStart + std::chrono::hours(24) : base::Instant{};
    while (times.size() < times.capacity()) {
        auto at = plan.first + std::chrono::seconds(anyTime(random));
        if (!plan.busyDayStart || at < *plan.busyDayStart || at >= busyEnd) {
            times.push_back(at);
        }
    }
    std::sort(times.begin(), times.end());

    static constexpr const char* scopes[] = {"login", "api", "ui", "db", "auth", "build"};
    const double span = static_cast<double>((plan.last - plan.first).count());
    for (std::size_t i = 0; i < times.size(); ++i) {
        base::Instant at = times[i];
        const Kind& kind = kindFor(anyKind(random));
        std::string type = kind.type;
        int keyIndex = anyTicket(random);
        if (plan.activeKeys > 0) {
            // Sliding over the keys through the years: keys near the event's time, some overlap.
            double share = std::clamp(static_cast<double>((at - plan.first).count()) / span, 0.0, 1.0);
            int base = static_cast<int>(share * (plan.ticketKeys - plan.activeKeys));
            keyIndex = base + anyActive(random);
        }
        std::string key = ticketKey(keyIndex);
        bool meeting = type == "meeting";
        std::string project = std::string(kind.source) == "github" ? "me/tool" : "grp/app";
        std::string title;
        if (type == "mr_opened" || type == "review" || type == "pr_merged") {
            title = "!" + std::to_string(i % 900) + " " + key + " Improve the login page";
        } else if (meeting) {
            title = i % 5 == 0 ? "Daily stand-up" : "Planning with the team";
        } else if (plan.scopedTitles && (type == "push" || type == "commit") && i % 3 == 0) {
            title = std::string(i % 2 ? "feat(" : "fix(") + scopes[keyIndex % 6] + "): " + key +
                    " work on the login page, step " + std::to_string(i);
        } else {
            title = key + " Work on the login page, step " + std::to_string(i);
        }
        std::string payload =
            type == "push"
                ? R"({"payload":{"ref":"refs/heads/feature/)" + key + R"(","size":3,"push_id":)" +
                      std::to_string(i) + R"(,"commits":[{"sha":"0123456789abcdef","message":"Fix"}]}})"
                : R"({"id":)" + std::to_string(i) + R"(,"body":"A comment long enough to be typical"})";
        std::string occurred = base::toDbTime(at);
        std::string ended = base::toDbTime(at + std::chrono::minutes(30));
        std::string external = std::to_string(i);
        std::string url = "https://example.com/" + project + "/" + external;
        // Meetings name no ticket when the scopes are realistic; the older plan gave every row one.
        bool withRef = !(plan.scopedTitles && meeting);

        sqlite3_bind_text(insert.get(), 1, kind.source, -1, SQLITE_STATIC);
        sqlite3_bind_text(insert.get(), 2, external.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert.get(), 3, type.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert.get(), 4, occurred.c_str(), -1, SQLITE_TRANSIENT);
        if (meeting) {
            sqlite3_bind_text(insert.get(), 5, ended.c_str(), -1, SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_null(insert.get(), 5);
        }
        sqlite3_bind_text(insert.get(), 6, title.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert.get(), 7, project.c_str(), -1, SQLITE_TRANSIENT);
        if (withRef) {
            sqlite3_bind_text(insert.get(), 8, key.c_str(), -1, SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_null(insert.get(), 8);
        }
        sqlite3_bind_text(insert.get(), 9, url.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert.get(), 10, "a detail", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert.get(), 11, payload.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert.get(), 12, i % 7 == 0 ? 1 : 0);
        sqlite3_bind_text(insert.get(), 13, occurred.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert.get(), 14, occurred.c_str(), -1, SQLITE_TRANSIENT);
        step(sqlite, insert.get());
    }

    auto item = prepare(sqlite,
                        "INSERT INTO work_items (source, kind, key, ref, title, status, url, since, "
                        "details, fetched_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, '{}', ?)");
    std::string lastTime = base::toDbTime(plan.last);
    for (int w = 0; w < plan.openWorkItems; ++w) {
        static constexpr const char* kinds[] = {"ticket", "ticket", "mr", "review"};
        std::string kind = kinds[w % 4];
        std::string source = kind == "ticket" ? "jira" : "gitlab";
        std::string ref = ticketKey(std::max(plan.ticketKeys - 1 - w * 3, 0));
        std::string key = kind == "ticket" ? ref : "grp/app!" + std::to_string(800 + w);
        std::string title = kind == "ticket" ? "Make the login page faster, part " + std::to_string(w)
                                             : ref + " Improve the login page, part " + std::to_string(w);
        std::string url = "https://example.com/" + key;
        std::string since = base::toDbTime(plan.last - std::chrono::hours(24 * (w + 1)));
        sqlite3_bind_text(item.get(), 1, source.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(item.get(), 2, kind.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(item.get(), 3, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(item.get(), 4, ref.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(item.get(), 5, title.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(item.get(), 6, w % 2 ? "In Progress" : "In Review", -1, SQLITE_STATIC);
        sqlite3_bind_text(item.get(), 7, url.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(item.get(), 8, since.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(item.get(), 9, lastTime.c_str(), -1, SQLITE_TRANSIENT);
        step(sqlite, item.get());
    }

    for (const char* source : {"github", "gitlab", "jira", "teams"}) {
        sqlite.exec(std::string("INSERT INTO sync_states VALUES ('") + source + "', '" + lastTime + "', '" +
                    lastTime + "', NULL)");
    }
    auto setting = prepare(sqlite, "INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)");
    for (const auto& [key, value] : plan.settings) {
        sqlite3_bind_text(setting.get(), 1, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(setting.get(), 2, value.c_str(), -1, SQLITE_TRANSIENT);
        step(sqlite, setting.get());
    }
    sqlite.exec("COMMIT");
    if (plan.analyze) {
        sqlite.exec("ANALYZE");
    }
    sqlite.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

}  // namespace bench
