/*
 * Settles where the cookie jar lies and keeps the user's output from landing on the program's own
 * files. cookieJarPath can move a file as it answers, and refuseProgramFile calls it for its list,
 * so even a check may move an old jar first.
 */
#include "app/program_files.h"

#include <sys/stat.h>

#include <array>
#include <optional>
#include <string>

#include "app/job_lock.h"
#include "base/errors.h"
#include "store/database.h"
#include "store/secret_protection.h"

namespace mirelda::app {
namespace fs = std::filesystem;
namespace {

// Appended to the whole file name: "mirelda.db" gives "mirelda.db-wal".
constexpr std::array databaseCompanions = {"-wal", "-shm", "-journal"};

// Both parts are needed, as an inode number is unique only within its device.
struct FileId {
    dev_t device;
    ino_t inode;
    bool operator==(const FileId&) const = default;
};

std::optional<FileId> fileId(const fs::path& path) {
    // stat follows symbolic links, so a link to the database yields the id of the database itself.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return FileId{info.st_dev, info.st_ino};
}

fs::path sameName(const fs::path& path) {
    std::error_code ec;
    // Resolves the part of the path that exists and tidies the rest, so a file not created yet
    // still gets a comparable name.
    auto resolved = fs::weakly_canonical(fs::absolute(path), ec);
    return ec ? path : resolved;
}

}  // namespace

fs::path cookieJarPath() {
    constexpr const char* name = "cookies.txt";
    auto jar = store::dataDirectory() / name;
    auto earlier = store::configDirectory() / name;
    std::error_code ec;
    // An existing jar in the data folder wins: without the last condition the rename would replace
    // it with the older one.
    if (earlier != jar && fs::exists(earlier, ec) && !fs::exists(jar, ec)) {
        fs::create_directories(jar.parent_path(), ec);
        // Narrows the folder to its owner before the cookies arrive, also when it existed with
        // wider permissions.
        fs::permissions(jar.parent_path(), fs::perms::owner_all, fs::perm_options::replace, ec);
        fs::rename(earlier, jar, ec);
    }
    return jar;
}

void refuseProgramFile(const fs::path& output) {
    auto database = store::databaseFilePath();
    if (!database) {
        return;
    }
    std::vector<fs::path> own = {*database, store::configDirectory() / store::secretKeyFileName,
                                 cookieJarPath()};
    for (const char* suffix : databaseCompanions) {
        own.emplace_back(database->string() + suffix);
    }
    own.push_back(jobLockBeside(*database));
    auto target = fileId(output);
    auto targetName = sameName(output);
    for (const auto& file : own) {
        // `target` must hold an id first: two missing files both give an empty optional, and these
        // compare equal, so a new output file would be refused whenever, say, the "-journal" file
        // is absent.
        if ((target && fileId(file) == target) || sameName(file) == targetName) {
            throw base::UsageError("The file " + output.string() + " is Mirelda's own (" + file.string() +
                                   "): choose another file to write to.");
        }
    }
}

}  // namespace mirelda::app
