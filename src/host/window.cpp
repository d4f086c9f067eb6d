#include "host/window.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "base/identity.h"
#include "host/platform.h"
#include "store/database.h"

namespace mirelda::host {
namespace {

// One window per folder of data, as the desktop expects of a program: a second start on the folder of
// an open window raises that window. The default folder goes by the application id itself (the name the
// desktop entry and the task switcher know); a folder named with --config-dir holds other data, so it
// gets a window of its own, found by a name made from the folder's path. Under --automation every start
// opens its own window: tests start one program after another, each on a fresh folder, and one still
// closing must not stand in for the next.
std::optional<std::string> instanceId(const app::GlobalOptions& globals) {
    if (globals.automation) {
        return std::nullopt;
    }
    std::string id(base::applicationId);
    if (!globals.configDir) {
        return id;
    }
    std::error_code ec;
    auto folder = std::filesystem::weakly_canonical(store::configDirectory(), ec);
    std::string path = (ec ? store::configDirectory() : folder).string();
    // FNV-1a: a stable name of a few letters for any path (an id's parts hold only letters, digits, "_"
    // and "-", and no part may start with a digit).
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : path) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    char part[24];
    std::snprintf(part, sizeof part, "Folder%016llx", static_cast<unsigned long long>(hash));
    return id + "." + part;
}

}  // namespace

int openWindow(const app::GlobalOptions& globals, int argc, char** argv) {
    return runPlatformWindow(
        WindowOptions{.automation = globals.automation, .instanceId = instanceId(globals)}, argc, argv);
}

}  // namespace mirelda::host
