#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace mirelda::testing {

struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a program with the arguments as given (no shell), waits for it and returns its exit status
// and everything it printed. `workDir` empty keeps the current folder. Standard input reads `input`
// (nothing when none is given).
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::filesystem::path& workDir = {}, const std::string& input = {});

}  // namespace mirelda::testing
