#pragma once

#include <filesystem>

namespace mirelda::app {

// Where libcurl keeps the services' cookies between runs: the data folder. A jar an earlier version
// kept in the configuration folder is moved there.
std::filesystem::path cookieJarPath();

// Refuses (base::UsageError) a file the user asked to write when it is one of the program's own: the
// database or a file SQLite keeps beside it, the key file or the cookie jar. Compared by device and
// inode, so no other name (a link, a relative path) leads to them; and by name for the database's
// companions, which SQLite would take for its own the next time it opens the database.
void refuseProgramFile(const std::filesystem::path& output);

}  // namespace mirelda::app
