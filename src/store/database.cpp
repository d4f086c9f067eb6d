#include "store/database.h"

#include <pwd.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

namespace mirelda::store {
namespace fs = std::filesystem;

namespace {

constexpr int busyTimeoutMs = 5000;
// Statements prepared once per connection and reused: the day queries and the 200-row upsert are
// the same text every time.
constexpr std::size_t statementCacheSize = 32;

struct SqliteCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

std::mutex configMutex;
std::optional<fs::path> configOverride;

std::string sqliteMessage(sqlite3* db) {
    const char* msg = db ? sqlite3_errmsg(db) : nullptr;
    return msg ? std::string(msg) : std::string("unknown SQLite error");
}

// SQLite reports neither why a write failed nor the system's error (its errno is often gone by the
// time the statement returns), so the user's message comes from a look at the file and its disk
// once a write has failed.

// Below this much free space a failed write is put down to a full disk.
constexpr std::uintmax_t nearlyFullBytes = std::uintmax_t{1024} * 1024;
// A write fails as soon as it would cross the file size limit, so the file that met it ends within
// one write of the limit; SQLite writes a page (or a WAL frame) at a time.
constexpr std::uintmax_t fileSizeLimitMargin = std::uintmax_t{64} * 1024;

bool isFailedWrite(int rc) {
    switch (rc) {
        case SQLITE_FULL:
        case SQLITE_IOERR:
        case SQLITE_IOERR_WRITE:
        case SQLITE_IOERR_FSYNC:
        case SQLITE_IOERR_DIR_FSYNC:
        case SQLITE_IOERR_TRUNCATE:
        case SQLITE_IOERR_SHMSIZE:
            return true;
        default:
            return false;
    }
}

fs::path folderOf(const fs::path& path) {
    auto folder = path.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

// The process runs under a file size limit (ulimit -f) and one of the database's files has met it.
bool fileSizeLimitReached(const fs::path& path) {
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return false;
    }
    for (const char* suffix : {"", "-wal", "-journal"}) {
        std::error_code ec;
        auto size = fs::file_size(fs::path(path.string() + suffix), ec);
        if (!ec && size + fileSizeLimitMargin >= limit.rlim_cur) {
            return true;
        }
    }
    return false;
}

bool diskNearlyFull(const fs::path& folder) {
    struct statvfs info {};
    return statvfs(folder.c_str(), &info) == 0 &&
           static_cast<std::uintmax_t>(info.f_bavail) * info.f_frsize < nearlyFullBytes;
}

bool mountedReadOnly(const fs::path& folder) {
    struct statvfs info {};
    return statvfs(folder.c_str(), &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
}

bool writable(const fs::path& path) {
    return access(path.c_str(), W_OK) == 0;
}

// The user's message for a write that the disk or the file refused, naming the file and what to do;
// none for any other failure, which keeps SQLite's own message.
std::optional<std::string> failedWriteMessage(const fs::path& path, int rc, const std::string& sqliteText) {
    const std::string cannot = "Cannot write to " + path.string() + ": ";
    const auto folder = folderOf(path);
    // On a read-only disk or in a read-only folder SQLite may fail to open the files that go with
    // a WAL database rather than report a read-only database.
    const bool cannotOpen = (rc & 0xff) == SQLITE_CANTOPEN && (mountedReadOnly(folder) || !writable(folder));
    if ((rc & 0xff) == SQLITE_READONLY || cannotOpen) {
        if (rc == SQLITE_READONLY_DBMOVED) {
            return cannot + "the file was moved or deleted while it was open. Restart Mirelda and try again.";
        }
        const std::string readOnly = cannot + "the database is read-only (";
        if (mountedReadOnly(folder)) {
            return readOnly +
                   "its file system is mounted read-only). Remount that disk read-write, or move the "
                   "database to a writable disk, and try again.";
        }
        if (rc == SQLITE_READONLY_DIRECTORY || !writable(folder)) {
            return readOnly + "its folder " + folder.string() +
                   " does not allow writing). Give your user write access to that folder and try again.";
        }
        if (!writable(path)) {
            return readOnly +
                   "the file does not allow writing). Give your user write access to the file and "
                   "try again.";
        }
        return readOnly + sqliteText +
               "). Give your user write access to the file and its folder and try again.";
    }
    if (!isFailedWrite(rc)) {
        return std::nullopt;
    }
    if (fileSizeLimitReached(path)) {
        return cannot +
               "the file has reached the size limit set for this program (ulimit -f). Raise the limit "
               "and try again.";
    }
    if (rc == SQLITE_FULL || diskNearlyFull(folder)) {
        return cannot + "the disk is full. Free some space and try again.";
    }
    return cannot + "the disk reported an error while writing (" + sqliteText +
           "). Check the disk and the free space and try again.";
}

// Throws the failure of the last call on `db`, a connection to `path`; a write refused on a database
// opened for reading only says `writeRefusal` when there is one.
[[noreturn]] void throwFailure(sqlite3* db, const fs::path& path, const std::string& writeRefusal) {
    int rc = db ? sqlite3_extended_errcode(db) : SQLITE_ERROR;
    auto text = sqliteMessage(db);
    if (!writeRefusal.empty() && (rc & 0xff) == SQLITE_READONLY) {
        throw DatabaseWriteError(writeRefusal);
    }
    if (auto message = failedWriteMessage(path, rc, text)) {
        throw DatabaseWriteError(*message);
    }
    switch (rc & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            throw DatabaseError("The database " + path.string() + " is held by another program (" + text +
                                "). Try again in a moment; if it keeps happening, close the other programs "
                                "that use it.");
        case SQLITE_CORRUPT:
            throw DatabaseError("The database " + path.string() + " is damaged (" + text +
                                "). Restore it from a backup, or move it aside to start with an empty one.");
        default:
            throw DatabaseError(text);
    }
}

}  // namespace

// One SQLite connection with its cache of prepared statements. Used by one thread at a time.
class Connection {
  public:
    Connection(sqlite3* db, fs::path path, std::string writeRefusal)
        : db_(db), path_(std::move(path)), writeRefusal_(std::move(writeRefusal)), serial_(nextSerial()) {}

    sqlite3* handle() const { return db_.get(); }
    // Unique among the connections this process ever opened.
    std::uint64_t serial() const { return serial_; }
    [[noreturn]] void fail() const { throwFailure(db_.get(), path_, writeRefusal_); }

    sqlite3_stmt* prepare(std::string_view sql) {
        auto key = std::string(sql);
        if (auto it = cache_.find(key); it != cache_.end()) {
            sqlite3_reset(it->second.get());
            sqlite3_clear_bindings(it->second.get());
            return it->second.get();
        }
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v3(db_.get(), sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                               &raw, &tail) != SQLITE_OK) {
            fail();
        }
        StatementPtr statement(raw);
        if (!statement) {
            throw DatabaseError("The statement is empty.");
        }
        for (const char* p = tail; p && p < sql.data() + sql.size(); ++p) {
            if (*p != ' ' && *p != '\n' && *p != '\t' && *p != '\r' && *p != ';') {
                throw DatabaseError("Only one statement can run at a time.");
            }
        }
        if (cache_.size() >= statementCacheSize) {
            cache_.clear();
        }
        return cache_.emplace(std::move(key), std::move(statement)).first->second.get();
    }

  private:
    static std::uint64_t nextSerial() {
        static std::atomic<std::uint64_t> last{0};
        return ++last;
    }

    std::unique_ptr<sqlite3, SqliteCloser> db_;
    fs::path path_;
    std::string writeRefusal_;
    std::uint64_t serial_;
    std::unordered_map<std::string, StatementPtr> cache_;
};

class ConnectionPool {
  public:
    ConnectionPool(fs::path path, OpenMode mode, std::string writeRefusal = {})
        : path_(std::move(path)), mode_(mode), writeRefusal_(std::move(writeRefusal)) {}

    const fs::path& path() const { return path_; }

    std::unique_ptr<Connection> borrow() {
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                throw DatabaseError("The database " + path_.string() + " is closed.");
            }
            if (!idle_.empty()) {
                auto c = std::move(idle_.back());
                idle_.pop_back();
                return c;
            }
        }
        return openConnection();
    }

    void giveBack(std::unique_ptr<Connection> c) {
        std::lock_guard lock(mutex_);
        if (!closed_) {
            idle_.push_back(std::move(c));
        }
    }

    void close() {
        std::vector<std::unique_ptr<Connection>> closing;
        std::lock_guard lock(mutex_);
        closed_ = true;
        closing.swap(idle_);
    }

    std::unique_ptr<Connection> openConnection() const {
        int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
        std::string name = path_.string();
        if (mode_ == OpenMode::createWhenMissing) {
            flags |= SQLITE_OPEN_CREATE;
        } else if (mode_ == OpenMode::readOnly) {
            flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
            name = readOnlyUri(path_);
        }
        sqlite3* raw = nullptr;
        int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
        auto connection = std::make_unique<Connection>(raw, path_, writeRefusal_);
        if (rc != SQLITE_OK) {
            connection->fail();
        }
        sqlite3_extended_result_codes(raw, 1);
        sqlite3_busy_timeout(raw, busyTimeoutMs);
        exec(*connection, "PRAGMA foreign_keys = OFF");
        // Reading the schema surfaces "file is not a database" at open rather than at first use.
        exec(*connection, "SELECT count(*) FROM sqlite_master");
        if (mode_ == OpenMode::createWhenMissing) {
            // The program's own database: WAL lets the window read while a collection writes.
            // A file opened without the create flag (a legacy file) keeps its journal mode.
            exec(*connection, "PRAGMA journal_mode = WAL");
            exec(*connection, "PRAGMA synchronous = NORMAL");
        }
        return connection;
    }

  private:
    // SQLite reads a WAL database only where it can make the index beside it (the "-shm" file), unless
    // told that nobody writes it ("immutable"), which holds when there is no log to replay and the
    // folder allows nobody to start one.
    static std::string readOnlyUri(const fs::path& path) {
        std::string uri = "file:";
        for (char c : fs::absolute(path).string()) {
            if (c == '%' || c == '?' || c == '#') {
                char escaped[4];
                std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
                uri += escaped;
            } else {
                uri += c;
            }
        }
        uri += "?mode=ro";
        std::error_code ec;
        if (!writable(folderOf(path)) && !fs::exists(path.string() + "-wal", ec)) {
            uri += "&immutable=1";
        }
        return uri;
    }

    static void exec(const Connection& connection, const char* sql) {
        if (sqlite3_exec(connection.handle(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            connection.fail();
        }
    }

    fs::path path_;
    OpenMode mode_;
    std::string writeRefusal_;
    std::mutex mutex_;
    bool closed_ = false;
    std::vector<std::unique_ptr<Connection>> idle_;
};

namespace {

// Borrows a connection for one call and returns it to the pool afterwards.
class Lease {
  public:
    explicit Lease(ConnectionPool& pool) : pool_(pool), connection_(pool.borrow()) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { pool_.giveBack(std::move(connection_)); }
    Connection& operator*() { return *connection_; }
    Connection* operator->() { return connection_.get(); }

  private:
    ConnectionPool& pool_;
    std::unique_ptr<Connection> connection_;
};

void bindAll(sqlite3* db, sqlite3_stmt* statement, const Params& params) {
    int expected = sqlite3_bind_parameter_count(statement);
    if (expected != static_cast<int>(params.size())) {
        throw DatabaseError("The statement takes " + std::to_string(expected) + " parameter(s), " +
                            std::to_string(params.size()) + " given.");
    }
    for (int i = 0; i < expected; ++i) {
        const Value& v = params[static_cast<std::size_t>(i)];
        int rc = std::visit(
            [&](const auto& x) -> int {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, std::monostate>) {
                    return sqlite3_bind_null(statement, i + 1);
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    return sqlite3_bind_int64(statement, i + 1, x);
                } else if constexpr (std::is_same_v<T, double>) {
                    return sqlite3_bind_double(statement, i + 1, x);
                } else if constexpr (std::is_same_v<T, std::string>) {
                    return sqlite3_bind_text64(statement, i + 1, x.data(), x.size(), SQLITE_STATIC,
                                               SQLITE_UTF8);
                } else {
                    return sqlite3_bind_blob64(statement, i + 1, x.data(), x.size(), SQLITE_STATIC);
                }
            },
            v);
        if (rc != SQLITE_OK) {
            throw DatabaseError(sqliteMessage(db));
        }
    }
}

Value columnValue(sqlite3_stmt* statement, int i) {
    switch (sqlite3_column_type(statement, i)) {
        case SQLITE_INTEGER:
            return Value{static_cast<std::int64_t>(sqlite3_column_int64(statement, i))};
        case SQLITE_FLOAT:
            return Value{sqlite3_column_double(statement, i)};
        case SQLITE_TEXT: {
            auto text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
            return Value{std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, i)))};
        }
        case SQLITE_BLOB: {
            auto bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, i));
            return Value{Blob(bytes, bytes + sqlite3_column_bytes(statement, i))};
        }
        default:
            return Value{};
    }
}

// Resets the statement when the call ends, so a cached statement never holds a read lock.
struct ResetOnExit {
    sqlite3_stmt* statement;
    ~ResetOnExit() {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
};

// The activity log is personal: the database and the files SQLite keeps beside it are readable by
// their owner only, also when they were made otherwise (restored from a backup, copied with cp).
void keepPrivate(const fs::path& database) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        fs::path file = database.string() + suffix;
        struct stat info {};
        if (::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
            (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
            ::chmod(file.c_str(), info.st_mode & S_IRWXU);
        }
    }
}

fs::path homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home) {
        return home;
    }
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
        return pw->pw_dir;
    }
    throw DatabaseError("The home folder cannot be located.");
}

}  // namespace

std::optional<std::string> textOf(const Value& v) {
    if (auto s = std::get_if<std::string>(&v)) {
        return *s;
    }
    if (auto i = std::get_if<std::int64_t>(&v)) {
        return std::to_string(*i);
    }
    if (auto d = std::get_if<double>(&v)) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.15g", *d);
        std::string text = buffer;
        if (text.find_first_of(".eEn") == std::string::npos) {
            text += ".0";
        }
        return text;
    }
    if (auto b = std::get_if<Blob>(&v)) {
        return std::string(b->begin(), b->end());
    }
    return std::nullopt;
}

std::optional<std::int64_t> integerOf(const Value& v) {
    if (auto i = std::get_if<std::int64_t>(&v)) {
        return *i;
    }
    if (auto d = std::get_if<double>(&v); d && *d == static_cast<double>(static_cast<std::int64_t>(*d))) {
        return static_cast<std::int64_t>(*d);
    }
    return std::nullopt;
}

const Value& Row::operator[](std::string_view column) const {
    static const Value none;
    const auto& names = *columns_;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == column) {
            return values_[i];
        }
    }
    return none;
}

bool Row::has(std::string_view column) const {
    for (const auto& name : *columns_) {
        if (name == column) {
            return true;
        }
    }
    return false;
}

namespace {

std::vector<Row> selectOn(Connection& connection, std::string_view sql, const Params& params) {
    sqlite3* db = connection.handle();
    sqlite3_stmt* statement = connection.prepare(sql);
    ResetOnExit reset{statement};
    bindAll(db, statement, params);

    int count = sqlite3_column_count(statement);
    auto columns = std::make_shared<std::vector<std::string>>();
    columns->reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(statement, i);
        columns->emplace_back(name ? name : "");
    }
    std::shared_ptr<const std::vector<std::string>> shared = columns;
    std::vector<Row> rows;
    for (;;) {
        int rc = sqlite3_step(statement);
        if (rc == SQLITE_DONE) {
            break;
        }
        if (rc != SQLITE_ROW) {
            connection.fail();
        }
        std::vector<Value> values;
        values.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            values.push_back(columnValue(statement, i));
        }
        rows.emplace_back(shared, std::move(values));
    }
    return rows;
}

ExecuteResult executeOn(Connection& connection, std::string_view sql, const Params& params) {
    sqlite3* db = connection.handle();
    sqlite3_stmt* statement = connection.prepare(sql);
    ResetOnExit reset{statement};
    bindAll(db, statement, params);
    std::int64_t before = sqlite3_last_insert_rowid(db);
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
        connection.fail();
    }
    ExecuteResult result;
    result.rowsAffected = sqlite3_changes64(db);
    std::int64_t after = sqlite3_last_insert_rowid(db);
    if (after != 0 && (after != before || result.rowsAffected > 0)) {
        result.lastInsertId = after;
    }
    return result;
}

// Takes the write lock for a transaction. SQLite's busy handler does the waiting; with a patient wait it
// is given `noticeAfter` first, then the notice, then as long as it takes.
void beginImmediate(Connection& connection, const WriterWait& wait) {
    sqlite3* db = connection.handle();
    if (!wait.onWaiting) {
        if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
            connection.fail();
        }
        return;
    }
    constexpr int patientRetryMs = 1000;
    struct RestoreBusyTimeout {
        sqlite3* db;
        ~RestoreBusyTimeout() { sqlite3_busy_timeout(db, busyTimeoutMs); }
    } restore{db};
    bool noticed = false;
    sqlite3_busy_timeout(db, static_cast<int>(wait.noticeAfter.count()));
    for (;;) {
        int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) {
            return;
        }
        if ((rc & 0xff) != SQLITE_BUSY) {
            connection.fail();
        }
        if (!noticed) {
            noticed = true;
            wait.onWaiting();
        }
        sqlite3_busy_timeout(db, patientRetryMs);
    }
}

}  // namespace

std::vector<Row> Transaction::select(std::string_view sql, const Params& params) const {
    return selectOn(connection_, sql, params);
}

ExecuteResult Transaction::execute(std::string_view sql, const Params& params) const {
    return executeOn(connection_, sql, params);
}

std::vector<Row> Database::select(std::string_view sql, const Params& params) const {
    Lease lease(*pool_);
    return selectOn(*lease, sql, params);
}

ExecuteResult Database::execute(std::string_view sql, const Params& params) const {
    Lease lease(*pool_);
    return executeOn(*lease, sql, params);
}

void Database::inTransaction(const std::function<void(const Transaction&)>& body,
                             const WriterWait& wait) const {
    Lease lease(*pool_);
    beginImmediate(*lease, wait);
    sqlite3* db = lease->handle();
    try {
        body(Transaction(*lease));
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            lease->fail();
        }
    } catch (...) {
        // SQLite may have rolled back already (a full disk, an I/O error); the connection goes back to
        // the pool outside any transaction either way.
        if (!sqlite3_get_autocommit(db)) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        throw;
    }
}

void Database::inReadTransaction(const std::function<void(const Transaction&)>& body) const {
    Lease lease(*pool_);
    sqlite3* db = lease->handle();
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
        lease->fail();
    }
    try {
        body(Transaction(*lease));
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            lease->fail();
        }
    } catch (...) {
        if (!sqlite3_get_autocommit(db)) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        throw;
    }
}

void Database::close() const {
    pool_->close();
}

const fs::path& Database::path() const {
    return pool_->path();
}

ChangeStamp Database::changeStamp() const {
    Lease lease(*pool_);
    sqlite3_stmt* statement = lease->prepare("PRAGMA data_version");
    ResetOnExit reset{statement};
    if (sqlite3_step(statement) != SQLITE_ROW) {
        lease->fail();
    }
    return ChangeStamp{.connection = lease->serial(),
                       .dataVersion = sqlite3_column_int64(statement, 0),
                       .ownChanges = sqlite3_total_changes64(lease->handle())};
}

Database openDatabase(const std::string& name, OpenMode mode) {
    if (name.empty()) {
        throw DatabaseError("No database file was named.");
    }
    fs::path path(name);
    if (path.is_relative()) {
        path = configDirectory() / path;
    }
    std::error_code ec;
    bool existed = fs::exists(path, ec);
    if (mode == OpenMode::mustExist && !existed) {
        throw DatabaseError("The database " + path.string() + " does not exist.");
    }
    if (mode == OpenMode::createWhenMissing && !existed) {
        auto folder = path.parent_path();
        if (!folder.empty() && fs::exists(folder, ec) && !fs::is_directory(folder, ec)) {
            throw DatabaseError("Cannot open " + path.string() + ": " + folder.string() +
                                " is a file, not a folder. Name a folder (--config-dir) or move the file.");
        }
        if (!folder.empty() && !fs::exists(folder, ec)) {
            fs::create_directories(folder, ec);
            if (ec) {
                throw DatabaseError("Cannot create the folder " + folder.string() + ": " + ec.message() +
                                    ".");
            }
            fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
        }
    }
    auto pool = std::make_shared<ConnectionPool>(path, mode);
    // The first connection checks that the file opens and is a database. SQLite's own message ("file
    // is not a database") does not say which file; the program's database is named here, while a file
    // the user picked (a legacy import) is named by the caller's own wording.
    try {
        pool->giveBack(pool->openConnection());
    } catch (const DatabaseWriteError&) {
        throw;  // already names the file
    } catch (const DatabaseError& failure) {
        if (mode != OpenMode::createWhenMissing) {
            throw;
        }
        throw DatabaseError("Cannot open " + path.string() + ": " + failure.what());
    }
    if (mode == OpenMode::createWhenMissing) {
        keepPrivate(path);
    }
    return Database(std::move(pool));
}

Database openDatabaseReadOnly(const std::string& name, std::string writeRefusal) {
    fs::path path(name);
    if (path.is_relative()) {
        path = configDirectory() / path;
    }
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        throw DatabaseError("The database " + path.string() + " does not exist.");
    }
    auto pool = std::make_shared<ConnectionPool>(path, OpenMode::readOnly, std::move(writeRefusal));
    try {
        pool->giveBack(pool->openConnection());
    } catch (const DatabaseWriteError&) {
        throw;
    } catch (const DatabaseError& failure) {
        throw DatabaseError("Cannot open " + path.string() + ": " + failure.what());
    }
    return Database(std::move(pool));
}

fs::path configDirectory() {
    {
        std::lock_guard lock(configMutex);
        if (configOverride) {
            return *configOverride;
        }
    }
    fs::path base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
        base = xdg;
    } else {
        base = homeDirectory() / ".config";
    }
    return base / "com.mirelda.desktop";
}

namespace {

fs::path userFolder(const char* variable, const char* fallback) {
    {
        std::lock_guard lock(configMutex);
        if (configOverride) {
            return *configOverride;
        }
    }
    if (const char* xdg = std::getenv(variable); xdg && *xdg && fs::path(xdg).is_absolute()) {
        return fs::path(xdg) / "com.mirelda.desktop";
    }
    return homeDirectory() / fallback / "com.mirelda.desktop";
}

}  // namespace

fs::path cacheDirectory() {
    return userFolder("XDG_CACHE_HOME", ".cache");
}

fs::path dataDirectory() {
    return userFolder("XDG_DATA_HOME", ".local/share");
}

void setConfigDirectory(std::optional<fs::path> directory) {
    std::lock_guard lock(configMutex);
    if (directory) {
        configOverride = fs::absolute(*directory);
    } else {
        configOverride.reset();
    }
}

fs::path joinPath(const std::vector<std::string>& pieces) {
    fs::path joined;
    for (const auto& piece : pieces) {
        joined /= piece;
    }
    return joined;
}

std::optional<fs::path> databaseFilePath() {
    try {
        return joinPath({configDirectory().string(), "mirelda.db"});
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace mirelda::store
