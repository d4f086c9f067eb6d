#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace mirelda::testing {

struct ProcessResult {
    // -1 when a signal ended the program.
    int exitCode = -1;
    // The signal that ended the program, 0 when it exited.
    int signal = 0;
    std::string out;
    std::string err;
};

// Runs a program with the arguments as given (no shell), waits for it and returns its exit status
// and everything it printed. `workDir` empty keeps the current folder.
// `started` receives the process id as soon as the program runs (to send it signals).
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::filesystem::path& workDir = {},
                         const std::function<void(int pid)>& started = {});

}  // namespace mirelda::testing
