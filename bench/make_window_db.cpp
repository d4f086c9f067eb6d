// Makes the database of bench/window.sh: nine years of activity, about 300 events a day over 3,000
// ticket keys, open work, and a last day of 300 events (the stand-up day while "today" is later).
//   make_window_db --version    the version of what it makes, which keys the benchmark's cache
//   make_window_db PATH         writes the database to PATH (through a temporary file beside it)
#include <cstring>
#include <filesystem>
#include <iostream>

#include "event_filler.h"

namespace {

// Raise it whenever the data made changes, so that cached copies are made again. 2: the search index
// of the current form (a copy of an older form would be upgraded, and filled, in the measured runs).
constexpr int generatorVersion = 2;

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << generatorVersion << "\n";
        return 0;
    }
    if (argc != 2) {
        std::cerr << "usage: make_window_db --version | PATH\n";
        return 2;
    }
    try {
        std::filesystem::path target = argv[1];
        std::filesystem::path partial = target;
        partial += ".partial";
        std::filesystem::remove(partial);
        std::filesystem::remove(partial.string() + "-wal");
        std::filesystem::remove(partial.string() + "-shm");
        bench::fillDatabase(partial, bench::windowPlan());
        std::filesystem::rename(partial, target);
    } catch (const std::exception& e) {
        std::cerr << "make_window_db: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
