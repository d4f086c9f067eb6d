// The event store's two hot paths: storing a collected window, and reading one day for the day page.
//
//   bench_event_store --benchmark_counters_tabular=true
//
// StoreCollectedEvents reports the events per second of storeCollectedEvents (statements of 200 rows,
// each its own transaction) beside the practical limit measured in the same iteration: the same rows
// inserted by one prepared statement inside one transaction (floor_per_s), and their ratio.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/time.h"
#include "collect/collected_events.h"
#include "scratch_dir.h"
#include "sources/source.h"
#include "store/database.h"
#include "store/event_store.h"
#include "store/migrations.h"

namespace {

namespace fs = std::filesystem;
using namespace mirelda;
using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

// A collector replaying events already in memory, so only the store is measured.
class ReplaySource : public sources::Source {
  public:
    // Keeps a reference, not a copy: the vector must outlive the source.
    explicit ReplaySource(const std::vector<store::CollectedEvent>& events) : events_(events) {}
    std::string source() const override { return "github"; }
    // Ignores the window and the stop token and hands over every event, so the caller has to pass
    // a window that covers them all.
    void collect(base::Instant, base::Instant, const sources::EventSink& sink, std::stop_token) override {
        for (const auto& event : events_) {
            sink(event);
        }
    }

  private:
    const std::vector<store::CollectedEvent>& events_;
};

const base::Instant firstDay = base::fromDbTime("2020-01-01 00:00:00");

// Commits as GitHub gives them: a sha, a title, links and a small raw record.
store::CollectedEvent commitEvent(std::size_t n, base::Instant at) {
    // A different number for every n, which keeps the external ids distinct. The largest used
    // here, for n = 999,999, is about 10^15 and fits easily in 64 bits.
    auto sha = std::to_string(1000000007ULL * (n + 1));
    store::CollectedEvent event;
    event.source = "github";
    event.externalId = "acme/app@" + sha;
    event.type = "commit";
    event.occurredAt = at;
    event.title = "QWTR-" + std::to_string(n % 977) + " Fix the validation of the login form (" +
                  std::to_string(n) + ")";
    event.project = "acme/app";
    event.ref = "QWTR-" + std::to_string(n % 977);
    event.url = "https://github.com/acme/app/commit/" + sha;
    event.detail = "main";
    event.raw =
        nlohmann::json{{"sha", sha}, {"repository", "acme/app"}, {"author", "dev"}, {"additions", n % 40}};
    return event;
}

// One prepared single-row INSERT, stepped once per row inside one transaction: as fast as SQLite
// takes these rows.
class OneTransactionWriter {
  public:
    // The file must already exist with its tables, as the open flags do not include creating it.
    // The columns of shape fix the statement, so each row written later needs the same columns in
    // the same order. The transaction opened here lasts until commit(); closing without it rolls
    // the rows back.
    OneTransactionWriter(const fs::path& file, const store::InsertRow& shape) {
        check(sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr));
        check(sqlite3_exec(db_, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr));
        std::string sql = "INSERT INTO events (";
        std::string marks;
        // Columns source and type would give "INSERT INTO events (source, type) VALUES (?, ?)".
        for (std::size_t i = 0; i < shape.columns.size(); ++i) {
            sql += (i ? ", " : "") + shape.columns[i].first;
            marks += i ? ", ?" : "?";
        }
        sql += ") VALUES (" + marks + ")";
        check(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement_, nullptr));
        check(sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr));
    }
    // The handles have one owner; a copy would finalize and close them twice.
    OneTransactionWriter(const OneTransactionWriter&) = delete;
    OneTransactionWriter& operator=(const OneTransactionWriter&) = delete;
    ~OneTransactionWriter() {
        // The statement goes first: sqlite3_close refuses to close a connection that still has
        // unfinalized statements.
        sqlite3_finalize(statement_);
        sqlite3_close(db_);
    }

    void write(const store::InsertRow& row) {
        for (std::size_t i = 0; i < row.columns.size(); ++i) {
            const auto& value = row.columns[i].second;
            int slot = static_cast<int>(i) + 1;
            if (const auto* text = std::get_if<std::string>(&value)) {
                // SQLITE_STATIC makes SQLite read the row's own text without copying it. That
                // holds because the row outlives the step below and the next write binds every
                // slot again before stepping.
                sqlite3_bind_text64(statement_, slot, text->data(), text->size(), SQLITE_STATIC, SQLITE_UTF8);
            } else {
                // Any value that is not a string is stored as NULL.
                sqlite3_bind_null(statement_, slot);
            }
        }
        check(sqlite3_step(statement_), SQLITE_DONE);
        // A statement that has run must be reset before new values can be bound to it.
        sqlite3_reset(statement_);
    }
    void commit() { check(sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr)); }

  private:
    void check(int rc, int expected = SQLITE_OK) const {
        if (rc != expected) {
            throw std::runtime_error(sqlite3_errmsg(db_));
        }
    }

    sqlite3* db_ = nullptr;
    sqlite3_stmt* statement_ = nullptr;
};

store::Database freshDatabase(const fs::path& file) {
    auto db = store::openDatabase(file.string());
    store::runMigrations(db);
    return db;
}

void StoreCollectedEvents(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    std::vector<store::CollectedEvent> events;
    std::vector<store::InsertRow> rows;
    events.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        events.push_back(commitEvent(i, firstDay + std::chrono::seconds(i * 17)));
        // Rows are converted before any timing, so the floor pays only for SQLite's work.
        rows.push_back(store::toEventRow(events.back(), firstDay));
    }
    ReplaySource source(events);

    Seconds storeTotal{}, floorTotal{};
    for (auto _ : state) {
        ScratchDir dir;
        // Migrated and closed before the clock starts, leaving the writer as the only connection
        // to this file. The store gets a file of its own below.
        freshDatabase(dir / "floor.db").close();
        auto floorStart = std::chrono::steady_clock::now();
        {
            // The inner block makes the floor include opening, preparing, committing and closing,
            // since the writer is destroyed before the time is read.
            OneTransactionWriter writer(dir / "floor.db", rows.front());
            for (const auto& row : rows) {
                writer.write(row);
            }
            writer.commit();
        }
        Seconds floor = std::chrono::steady_clock::now() - floorStart;

        auto db = freshDatabase(dir / "mirelda.db");
        auto start = std::chrono::steady_clock::now();
        // The events are 17 seconds apart, so 100,000 of them span under 20 days, well inside the
        // 365-day window.
        auto stored = collect::storeCollectedEvents(db, source, firstDay, firstDay + 24h * 365);
        Seconds elapsed = std::chrono::steady_clock::now() - start;
        if (stored != count) {
            state.SkipWithError("not every event was stored");
        }
        db.close();
        // Only the store's time becomes the benchmark's time, which is why it is registered with
        // UseManualTime; the floor and the setup stay out.
        state.SetIterationTime(elapsed.count());
        storeTotal += elapsed;
        floorTotal += floor;
    }
    double total = static_cast<double>(count) * static_cast<double>(state.iterations());
    state.counters["events_per_s"] = total / storeTotal.count();
    state.counters["floor_per_s"] = total / floorTotal.count();
    // Floor time over store time: 0.5 means the store takes twice as long as the single
    // transaction.
    state.counters["ratio_to_floor"] = floorTotal.count() / storeTotal.count();
}
BENCHMARK(StoreCollectedEvents)->Arg(100000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr std::size_t bigStoreEvents = 1000000;
constexpr std::size_t eventsPerDay = 300;

// A database of a million events, 300 a day, written once per process in one transaction.
struct MillionEvents {
    // Declared before db so that it is destroyed after it, once the connection has gone.
    ScratchDir dir;
    store::Database db = freshDatabase(dir / "mirelda.db");

    MillionEvents() {
        // The initializer above opened the database only to migrate it; it is closed so that the
        // writer has the file to itself during the fill.
        db.close();
        std::optional<OneTransactionWriter> writer;
        for (std::size_t i = 0; i < bigStoreEvents; ++i) {
            // Whole-number division puts events 0 to 299 on day 0 and 300 to 599 on day 1. The
            // last day, 3333, gets only 100.
            auto day = firstDay + 24h * static_cast<long>(i / eventsPerDay);
            // Spread over the working day, 8:00 to 18:00 UTC.
            auto at = day + 8h + std::chrono::seconds((i % eventsPerDay) * 120);
            auto row = store::toEventRow(commitEvent(i, at), at);
            // The writer needs a row to learn its columns, so it is built when the first one is
            // ready.
            if (!writer) {
                writer.emplace(dir / "mirelda.db", row);
            }
            writer->write(row);
        }
        writer->commit();
        // Destroys the writer, and with it its connection, before the store opens the file again.
        writer.reset();
        db = store::openDatabase((dir / "mirelda.db").string());
    }
};

void ListEventsOfADay(benchmark::State& state) {
    // Static because the library may call this function several times while it settles the number
    // of iterations; the fill happens on the first call, before the timed loop.
    static MillionEvents store;
    // Day 1500 holds events 450,000 to 450,299, a full day in the middle of the data.
    auto day = firstDay + 24h * 1500;
    std::size_t found = 0;
    for (auto _ : state) {
        auto events = store::listEvents(store.db, day, day + 24h);
        found = events.size();
        benchmark::DoNotOptimize(events);
    }
    // Guards the timing: a result of any other size would mean that a different amount of work was
    // measured.
    if (found != eventsPerDay) {
        state.SkipWithError("the day does not hold 300 events");
    }
    state.counters["events"] = static_cast<double>(found);
}
BENCHMARK(ListEventsOfADay)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
