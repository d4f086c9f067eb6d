#pragma once

#include <filesystem>
#include <string>

namespace mirelda::testing {

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
  public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// Points the configuration directory at a fresh folder for the lifetime of the object.
class TempConfigDir {
  public:
    TempConfigDir();
    ~TempConfigDir();
    const std::filesystem::path& path() const { return dir_.path(); }

  private:
    TempDir dir_;
};

}  // namespace mirelda::testing
