// A legacy database file whose bytes come from the fuzzer, imported into a migrated mirelda.db of a
// scratch folder (emptied again after each input). SQLite's own refusals and the import's messages
// are expected failures.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "fuzz_input.h"
#include "store/database.h"
#include "store/legacy_import.h"
#include "store/migrations.h"

using namespace mirelda;
namespace fs = std::filesystem;

namespace {

struct Scratch {
    fs::path dir;
    store::Database mirelda;

    Scratch(fs::path folder, store::Database db) : dir(std::move(folder)), mirelda(std::move(db)) {}
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() {
        mirelda.close();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

Scratch& scratch() {
    static Scratch s = [] {
        fs::path dir = fs::temp_directory_path() / ("mirelda-fuzz-legacy-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        store::setConfigDirectory(dir);
        auto db = store::openDatabase((dir / "mirelda.db").string());
        store::runMigrations(db);
        return Scratch(dir, db);
    }();
    return s;
}

void writeFile(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Scratch& s = scratch();
    const fs::path legacyPath = s.dir / "database.sqlite";
    // A journal left by the previous input would be replayed into this one.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        fs::remove(legacyPath.string() + suffix);
    }
    writeFile(legacyPath, fuzz::inputText(data, size));
    try {
        store::LegacyFile legacy(legacyPath);
        (void)store::importedText(store::importLegacyDatabase(s.mirelda, legacy.db()));
    } catch (const std::runtime_error&) {
    }
    for (const char* table : {"events", "tickets", "sync_states"}) {
        s.mirelda.execute(std::string("DELETE FROM ") + table);
    }
    return 0;
}
