#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace mirelda::base {

// Whether a file already at the target may be replaced.
enum class Existing { keep, replace };

// A file written under a temporary name beside its target (mode 0600) and put in its place only once
// complete: a reader never sees half a file, and a failure or an early end leaves the target as it was.
// A link at the target is replaced, never followed.
class AtomicFile {
  public:
    // Throws base::UsageError when the target exists and `existing` is keep, and std::runtime_error,
    // naming the file, when the temporary file cannot be created.
    AtomicFile(std::filesystem::path target, Existing existing);
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    // Removes the temporary file when commit was not reached.
    ~AtomicFile();

    void write(std::string_view text);
    // Flushes to the disk and renames the temporary file over the target. With Existing::keep a file
    // that appeared at the target meanwhile is kept and the call throws base::UsageError.
    void commit();

  private:
    void flush();
    [[noreturn]] void fail(const std::string& what);

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    Existing existing_;
    int fd_ = -1;
    std::string buffer_;
};

}  // namespace mirelda::base
