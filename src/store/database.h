#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mirelda::store {

// Raised when SQLite refuses a statement or a file: its message is SQLite's own, or says which file.
class DatabaseError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Raised when the database file cannot be written: the disk is full, a file size limit is reached,
// the file, its folder or its file system is read-only, or the disk failed a write. The message names
// the file and what the user can do; the statement that failed changed nothing.
class DatabaseWriteError : public DatabaseError {
  public:
    using DatabaseError::DatabaseError;
};

using Blob = std::vector<std::uint8_t>;

// One SQLite value, by the storage class SQLite reports: NULL, INTEGER, REAL, TEXT or BLOB.
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

inline bool isNull(const Value& v) {
    return std::holds_alternative<std::monostate>(v);
}
// Text of a TEXT value; none for NULL. Numbers are rendered as SQLite would.
std::optional<std::string> textOf(const Value& v);
// Integer of an INTEGER or integral REAL value; none otherwise.
std::optional<std::int64_t> integerOf(const Value& v);
// 1 and 0 for flags: the database never stores booleans.
inline Value flag(bool on) {
    return Value{std::int64_t{on ? 1 : 0}};
}
// A nullable text as a value.
inline Value textOrNull(const std::optional<std::string>& t) {
    return t ? Value{*t} : Value{};
}

using Params = std::vector<Value>;

// One result row: values in the statement's column order, readable by column name.
class Row {
  public:
    Row(std::shared_ptr<const std::vector<std::string>> columns, std::vector<Value> values)
        : columns_(std::move(columns)), values_(std::move(values)) {}

    // The value of that column; NULL when the statement has no such column.
    const Value& operator[](std::string_view column) const;
    const Value& at(std::size_t index) const { return values_.at(index); }
    std::size_t size() const { return values_.size(); }
    const std::vector<std::string>& columns() const { return *columns_; }
    const std::vector<Value>& values() const { return values_; }
    bool has(std::string_view column) const;

  private:
    std::shared_ptr<const std::vector<std::string>> columns_;
    std::vector<Value> values_;
};

struct ExecuteResult {
    std::int64_t rowsAffected = 0;
    std::optional<std::int64_t> lastInsertId;
};

// createWhenMissing: the program's own database, made when missing, in WAL mode, readable by its owner
// only. mustExist: a file the user named (a legacy import), opened as it is. readOnly: an existing
// database only read (see openDatabaseReadOnly).
enum class OpenMode { createWhenMissing, mustExist, readOnly };

// Where the database stood when one of its connections was asked: two stamps of the same connection
// are equal only if nothing was written in between, by that connection (its own change count) or by
// any other, in this process or another (SQLite's data_version). Stamps of different connections do
// not compare. What is derived from the database can be kept for as long as the stamp holds.
struct ChangeStamp {
    std::uint64_t connection = 0;
    std::int64_t dataVersion = 0;
    std::int64_t ownChanges = 0;

    bool operator==(const ChangeStamp&) const = default;
};

class Connection;
class ConnectionPool;

// The statements of one transaction, all on its connection. Valid only inside the body given to
// Database::inTransaction.
class Transaction {
  public:
    std::vector<Row> select(std::string_view sql, const Params& params = {}) const;
    ExecuteResult execute(std::string_view sql, const Params& params = {}) const;

  private:
    friend class Database;
    explicit Transaction(Connection& connection) : connection_(connection) {}
    Connection& connection_;
};

// How a transaction waits for another connection that holds the write lock. By default it waits as
// every statement does (a few seconds) and then fails with "database is locked". With `onWaiting` set it
// waits for as long as the other writer takes, calling `onWaiting` once when `noticeAfter` has passed.
struct WriterWait {
    std::chrono::milliseconds noticeAfter = std::chrono::seconds(1);
    std::function<void()> onWaiting{};
};

// The handle of one open SQLite database. Copies share the same database; any thread may use it:
// each call borrows a connection of its own from the database's pool, so calls on several threads
// run side by side and SQLite's locking orders their writes. Each call runs one statement on its
// own; writes that must stand together go through inTransaction.
class Database {
  public:
    std::vector<Row> select(std::string_view sql, const Params& params = {}) const;
    ExecuteResult execute(std::string_view sql, const Params& params = {}) const;
    // Runs `body` inside BEGIN IMMEDIATE ... COMMIT on one connection: other connections, in this process
    // or another, see all of its writes or none, and no other writer starts until it ends. An exception
    // from the body (or a failed COMMIT) rolls everything back and goes on to the caller.
    void inTransaction(const std::function<void(const Transaction&)>& body,
                       const WriterWait& wait = {}) const;
    // Runs `body` inside a read transaction (BEGIN ... COMMIT) on one connection: its statements see
    // one state of the database however others write meanwhile, and share the connection's temporary
    // tables. It takes no write lock; it is for reads and for writes to the temp schema only.
    void inReadTransaction(const std::function<void(const Transaction&)>& body) const;
    // Closes this database's connections; other databases stay usable. Later calls fail.
    void close() const;
    const std::filesystem::path& path() const;
    // Read before what is derived from it, so that a write in between shows as a change next time.
    ChangeStamp changeStamp() const;

  private:
    friend Database openDatabase(const std::string&, OpenMode);
    friend Database openDatabaseReadOnly(const std::string&, std::string);
    explicit Database(std::shared_ptr<ConnectionPool> pool) : pool_(std::move(pool)) {}
    std::shared_ptr<ConnectionPool> pool_;
};

// A relative name is resolved in the configuration directory, an absolute path is used unchanged.
// With OpenMode::createWhenMissing the directory and the file are created when missing; with
// OpenMode::mustExist a missing file fails with "The database {path} does not exist." and nothing is
// created. A file that is not an SQLite database fails here with SQLite's message.
Database openDatabase(const std::string& name = "mirelda.db", OpenMode mode = OpenMode::createWhenMissing);

// Opens an existing database for reading only, also where neither it nor its folder can be written (a
// read-only folder or disk). Every write fails with DatabaseWriteError: `writeRefusal` when given, else
// the message that says why the file cannot be written.
Database openDatabaseReadOnly(const std::string& name, std::string writeRefusal = {});

// The per-user configuration folder plus "com.mirelda.desktop" ($XDG_CONFIG_HOME, else ~/.config, on
// Linux), unless replaced by setConfigDirectory (the --config-dir option).
std::filesystem::path configDirectory();
void setConfigDirectory(std::optional<std::filesystem::path> directory);
std::filesystem::path joinPath(const std::vector<std::string>& pieces);
// Where the program keeps what it can make again (the web view's cache) and what it keeps for itself
// (the services' cookies): the per-user cache and data folders ($XDG_CACHE_HOME, else ~/.cache;
// $XDG_DATA_HOME, else ~/.local/share) plus "com.mirelda.desktop". With --config-dir both are that
// folder, so that runs on different folders stay apart.
std::filesystem::path cacheDirectory();
std::filesystem::path dataDirectory();
// The configuration directory joined with "mirelda.db"; none when it cannot be located.
std::optional<std::filesystem::path> databaseFilePath();

}  // namespace mirelda::store
