#include "app/job_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string_view>

#include "base/errors.h"
#include "base/text.h"

namespace mirelda::app {

using base::errorMessage;

namespace {

// The lock file's bytes as locks: `jobByte` is locked for as long as a job runs; `nameByte` while the
// name in the file is written, read or cleared, so that a refusal never reads a name half written or
// the name of a job that has ended.
constexpr off_t jobByte = 0;
constexpr off_t nameByte = 1;
// Job names are a few words; more is not the program's.
constexpr std::size_t nameLimit = 200;

enum class Wait { no, untilFree };

// An open file, closed with the object.
class OpenFile {
  public:
    explicit OpenFile(int descriptor = -1) : descriptor_(descriptor) {}
    OpenFile(OpenFile&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    OpenFile& operator=(OpenFile&& other) noexcept {
        std::swap(descriptor_, other.descriptor_);
        return *this;
    }
    ~OpenFile() {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
    }
    int get() const { return descriptor_; }
    explicit operator bool() const { return descriptor_ >= 0; }
    int release() { return std::exchange(descriptor_, -1); }

  private:
    int descriptor_;
};

// Locks one byte of the file (F_WRLCK, F_RDLCK) or unlocks it (F_UNLCK); 0 or the error number.
// These are open file description locks: they belong to this opening of the file, not to the process,
// so two JobLocks of one process exclude each other as two processes do, a program started from here
// inherits none of them (the file is opened close-on-exec), and closing the file releases them.
int lockByte(const OpenFile& file, short type, off_t byte, Wait wait) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = byte;
    range.l_len = 1;
    while (::fcntl(file.get(), wait == Wait::untilFree ? F_OFD_SETLKW : F_OFD_SETLK, &range) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

std::runtime_error lockFailure(const std::filesystem::path& file, int error) {
    return std::runtime_error("Mirelda cannot keep its jobs apart: the file " + file.string() +
                              " cannot be " + "used as their lock (" + std::strerror(error) +
                              "). Check that Mirelda may write in that folder.");
}

std::string readName(const OpenFile& file) {
    std::string name(nameLimit, '\0');
    auto read = ::pread(file.get(), name.data(), name.size(), 0);
    name.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
    name = base::trim(name);
    // Only a holder that could not write the name (a full disk) leaves none.
    return name.empty() ? "job" : name;
}

// The job's name is only there for another program's refusal: a disk too full to hold it must not
// stop the job.
void writeName(const OpenFile& file, const std::string& name) {
    [[maybe_unused]] auto truncated = ::ftruncate(file.get(), 0);
    [[maybe_unused]] auto written = ::pwrite(file.get(), name.data(), name.size(), 0);
}

void keepPrivate(const OpenFile& file) {
    struct stat info {};
    if (::fstat(file.get(), &info) == 0 && info.st_uid == ::geteuid() &&
        (info.st_mode & (S_IRWXG | S_IRWXO))) {
        ::fchmod(file.get(), info.st_mode & S_IRWXU);
    }
}

// Opens the lock file and locks its job byte with the job's name in it; fails with JobBusy naming the
// job that holds it.
OpenFile takeJobFile(const std::filesystem::path& path, const std::string& name) {
    OpenFile file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!file) {
        throw lockFailure(path, errno);
    }
    keepPrivate(file);
    if (int error = lockByte(file, F_WRLCK, nameByte, Wait::untilFree)) {
        throw lockFailure(path, error);
    }
    if (int error = lockByte(file, F_WRLCK, jobByte, Wait::no)) {
        if (error == EAGAIN || error == EACCES) {
            throw JobBusy(jobRefusal(readName(file)));
        }
        throw lockFailure(path, error);
    }
    writeName(file, name);
    lockByte(file, F_UNLCK, nameByte, Wait::no);
    return file;
}

// Clears the name, then closing the file releases the job.
void releaseJobFile(OpenFile file) {
    if (lockByte(file, F_WRLCK, nameByte, Wait::untilFree) == 0) {
        [[maybe_unused]] auto truncated = ::ftruncate(file.get(), 0);
    }
}

// The job that holds the lock file, under any other opening of it; none when the file is missing or
// cannot be read, as no job can have taken it then.
std::optional<std::string> jobHolding(const std::filesystem::path& path) {
    OpenFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file || lockByte(file, F_RDLCK, nameByte, Wait::untilFree) != 0) {
        return std::nullopt;
    }
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = jobByte;
    probe.l_len = 1;
    if (::fcntl(file.get(), F_OFD_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) {
        return std::nullopt;
    }
    return readName(file);
}

}  // namespace

std::string jobRefusal(const std::string& runningJob) {
    return "Wait for the " + runningJob + " in progress to finish, then try again.";
}

std::string jobCloseQuestion(const std::string& runningJob) {
    bool vowel =
        !runningJob.empty() && std::string_view("aeiouAEIOU").find(runningJob[0]) != std::string_view::npos;
    return std::string(vowel ? "An " : "A ") + runningJob +
           " is running. Close Mirelda anyway? It stops after the current step; nothing collected so far is "
           "lost.";
}

std::filesystem::path jobLockBeside(const std::filesystem::path& database) {
    return database.string() + "-job";
}

JobLock::JobLock(std::filesystem::path lockFile) : lockFile_(std::move(lockFile)) {}

JobLock::~JobLock() {
    // Only a lock destroyed inside its own job still holds the file.
    OpenFile held(heldFile_);
}

std::optional<std::string> JobLock::busy() const {
    if (auto own = busyHere()) {
        return own;
    }
    return lockFile_ ? jobHolding(*lockFile_) : std::nullopt;
}

std::optional<std::string> JobLock::busyHere() const {
    std::lock_guard lock(stateMutex_);
    return current_;
}

std::function<void()> JobLock::onChange(Listener listener) {
    std::lock_guard lock(stateMutex_);
    int id = nextListenerId_++;
    listeners_.emplace_back(id, std::move(listener));
    return [this, id] {
        std::lock_guard removeLock(stateMutex_);
        std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
    };
}

void JobLock::begin(const std::string& name) {
    std::lock_guard change(changeMutex_);
    {
        std::lock_guard lock(stateMutex_);
        if (current_) {
            throw JobBusy(jobRefusal(*current_));
        }
    }
    // No other begin or end of this lock runs meanwhile: they wait for `changeMutex_`.
    OpenFile held = lockFile_ ? takeJobFile(*lockFile_, name) : OpenFile();
    {
        std::lock_guard lock(stateMutex_);
        current_ = name;
        heldFile_ = held.release();
    }
    notify(name);
}

void JobLock::end() {
    std::lock_guard change(changeMutex_);
    OpenFile held;
    {
        std::lock_guard lock(stateMutex_);
        current_.reset();
        held = OpenFile(std::exchange(heldFile_, -1));
    }
    // Released before the listeners hear of it, so that what they ask of `busy` is already free.
    if (held) {
        releaseJobFile(std::move(held));
    }
    notify(std::nullopt);
}

void JobLock::notify(const std::optional<std::string>& job) {
    std::vector<std::pair<int, Listener>> listeners;
    {
        std::lock_guard lock(stateMutex_);
        // The calls go to a copy, so a listener removed meanwhile can still hear this change.
        listeners = listeners_;
    }
    for (const auto& entry : listeners) {
        try {
            entry.second(job);
        } catch (...) {
            // A listener only mirrors the state on screen; its failure must not undo the change or
            // keep the others from hearing it.
            std::cerr << "Mirelda: a job listener failed: " << errorMessage(std::current_exception()) << "\n";
        }
    }
}

}  // namespace mirelda::app
