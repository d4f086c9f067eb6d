/*
 * Stores a secret key as the raw bytes of a file and reads it back. createKeyFile writes a
 * temporary file and links it into place, and turns to createKeyFileInPlace where hard links are
 * refused. When another program got there first, both go back to readKeyFile and return the key
 * already stored, so callers must go on with the returned key, not the one they passed in.
 */
#include "store/secret_key_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <sodium.h>

namespace mirelda::store {
namespace {

// Owns one descriptor and closes it on each way out, exceptions included. It cannot be copied,
// since two owners would close the same number twice.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

std::runtime_error keyFileError(const std::filesystem::path& path, const std::string& what) {
    return std::runtime_error("The key file " + path.string() + " " + what + ".");
}

// Reads errno, so it has to run before another call can overwrite it.
std::string systemReason() {
    return std::strerror(errno);
}

// write() may take only part of the data: with 32 bytes to go and 20 written, the loop goes on
// with the last 12. A call interrupted by a signal is repeated.
bool writeAll(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        auto written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

std::optional<SecretKey> readKeyFile(const std::filesystem::path& path) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) {
        // Only a missing file counts as having no key; other failures raise, so they cannot be
        // mistaken for an absent key.
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw keyFileError(path, "cannot be read: " + systemReason());
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw keyFileError(path, "is not a regular file");
    }
    SecretKey key;
    unsigned char extra = 0;
    auto got = ::read(file.get(), key.data(), key.size());
    // The size must match exactly: a short file fails the first test, and a longer one still
    // yields a byte to the second.
    if (got != static_cast<ssize_t>(key.size()) || ::read(file.get(), &extra, 1) != 0) {
        sodium_memzero(key.data(), key.size());
        throw keyFileError(path, "does not hold a key");
    }
    // Others may have been given access by hand; the key is only the owner's.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0 && info.st_uid == ::geteuid()) {
        ::fchmod(file.get(), S_IRUSR | S_IWUSR);
    }
    return key;
}

namespace {

// For file systems without hard links: exclusive creation, mode 0600 from the start.
SecretKey createKeyFileInPlace(const std::filesystem::path& path, const SecretKey& key) {
    FileDescriptor file(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (file.get() < 0) {
        if (errno == EEXIST) {
            if (auto existing = readKeyFile(path)) {
                return *existing;
            }
        }
        throw keyFileError(path, "cannot be created: " + systemReason());
    }
    if (!writeAll(file.get(), key.data(), key.size()) || ::fsync(file.get()) != 0) {
        // Taken before unlink(), which may change errno.
        auto reason = systemReason();
        ::unlink(path.c_str());
        throw keyFileError(path, "cannot be written: " + reason);
    }
    return key;
}

}  // namespace

SecretKey createKeyFile(const std::filesystem::path& path, const SecretKey& key) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    // Written whole under a temporary name, then linked to its own: link() never replaces an existing
    // file, so two programs starting at once cannot each keep a different key, and nobody ever reads a
    // half-written one.
    auto pattern = path.string() + ".XXXXXX";
    // mkostemp replaces the X's inside pattern, so from here on it holds the real temporary name
    // that link() and unlink() use.
    FileDescriptor temporary(::mkostemp(pattern.data(), O_CLOEXEC));  // mode 0600
    if (temporary.get() < 0) {
        throw keyFileError(path, "cannot be created: " + systemReason());
    }
    // fsync comes before link(), so the final name does not appear until the contents have been
    // flushed.
    bool written = ::fchmod(temporary.get(), S_IRUSR | S_IWUSR) == 0 &&
                   writeAll(temporary.get(), key.data(), key.size()) && ::fsync(temporary.get()) == 0;
    int linkError = 0;
    if (written && ::link(pattern.c_str(), path.c_str()) != 0) {
        linkError = errno;
    }
    auto reason = systemReason();
    ::unlink(pattern.c_str());
    if (!written) {
        throw keyFileError(path, "cannot be written: " + reason);
    }
    if (linkError == EEXIST) {
        if (auto existing = readKeyFile(path)) {
            return *existing;
        }
    }
    // These are the errors link() gives where hard links are not supported.
    if (linkError == EPERM || linkError == EOPNOTSUPP || linkError == ENOSYS) {
        return createKeyFileInPlace(path, key);
    }
    if (linkError != 0) {
        throw keyFileError(path, "cannot be created: " + std::string(std::strerror(linkError)));
    }
    return key;
}

void removeKeyFile(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

}  // namespace mirelda::store
