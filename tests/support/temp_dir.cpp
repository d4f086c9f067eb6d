/*
 * Makes and removes the temporary folders of tests, and points the store's configuration directory
 * at such a folder while a guard object lives.
 */
#include "support/temp_dir.h"

#include <stdexcept>

#include <stdlib.h>

#include "store/database.h"

namespace mirelda::testing {

TempDir::TempDir() {
    auto pattern = (std::filesystem::temp_directory_path() / "mirelda-test-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so the buffer must be writable.
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

TempConfigDir::TempConfigDir() {
    store::setConfigDirectory(dir_.path());
}

TempConfigDir::~TempConfigDir() {
    store::setConfigDirectory(std::nullopt);
}

}  // namespace mirelda::testing
