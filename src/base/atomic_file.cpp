/*
 * Collects text in memory, writes it to a hidden temporary file and gives that file the target's
 * name on commit. The constructor creates the temporary file, write and flush fill it, and commit
 * syncs, closes and places it. fd_ and temporary_ record what is still to be cleaned up: commit
 * resets each once it is dealt with, and the destructor handles what is left. Nothing may be
 * written after commit, as the descriptor is closed by then.
 */
#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "base/errors.h"

namespace mirelda::base {
namespace fs = std::filesystem;
namespace {

// Written to the disk whenever this much is pending.
constexpr std::size_t bufferBytes = std::size_t{64} * 1024;

bool present(const fs::path& path) {
    struct stat info {};
    // lstat looks at the link itself, so a dangling symbolic link counts as present too.
    return ::lstat(path.c_str(), &info) == 0;
}

UsageError alreadyThere(const fs::path& path) {
    return UsageError("The file " + path.string() + " already exists: add --force to replace it.");
}

}  // namespace

AtomicFile::AtomicFile(fs::path target, Existing existing) : target_(std::move(target)), existing_(existing) {
    if (existing_ == Existing::keep && present(target_)) {
        throw alreadyThere(target_);
    }
    auto folder = target_.parent_path();
    // It shares the target's folder because link and rename cannot cross file systems. For
    // "out/day.csv" the pattern is "out/.day.csv.XXXXXX", and mkostemp fills in the X's in place.
    auto pattern =
        (folder.empty() ? fs::path(".") : folder) / ("." + target_.filename().string() + ".XXXXXX");
    std::string name = pattern.string();
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);  // mode 0600
    if (fd_ < 0) {
        throw std::runtime_error("Could not write " + target_.string() + ": " + std::strerror(errno) + ".");
    }
    temporary_ = name;
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
    }
}

void AtomicFile::write(std::string_view text) {
    buffer_.append(text);
    if (buffer_.size() >= bufferBytes) {
        flush();
    }
}

void AtomicFile::flush() {
    std::string_view pending = buffer_;
    while (!pending.empty()) {
        auto written = ::write(fd_, pending.data(), pending.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            fail(std::strerror(errno));
        }
        // One call may take only part of the text; the loop goes on with the rest.
        pending.remove_prefix(static_cast<std::size_t>(written));
    }
    buffer_.clear();
}

void AtomicFile::fail(const std::string& what) {
    throw std::runtime_error("Could not write " + target_.string() + ": " + what + ".");
}

void AtomicFile::commit() {
    flush();
    // The data is synced before the file gets its final name, so that a crash does not leave that
    // name on missing content.
    if (::fsync(fd_) != 0) {
        fail(std::strerror(errno));
    }
    int closed = ::close(fd_);
    // Reset before the result is checked, or the destructor would close the descriptor a second
    // time when fail throws.
    fd_ = -1;
    if (closed != 0) {
        fail(std::strerror(errno));
    }
    if (existing_ == Existing::keep) {
        // link() never replaces a file, so one that appeared since the start is kept.
        if (::link(temporary_.c_str(), target_.c_str()) == 0) {
            ::unlink(temporary_.c_str());
            temporary_.clear();
            return;
        }
        if (errno == EEXIST) {
            throw alreadyThere(target_);
        }
        if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) {
            fail(std::strerror(errno));
        }
        // A file system without hard links: checked, then renamed.
        if (present(target_)) {
            throw alreadyThere(target_);
        }
    }
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        fail(std::strerror(errno));
    }
    temporary_.clear();
}

}  // namespace mirelda::base
