#pragma once

#include <filesystem>
#include <string>

namespace mirelda::host::gtk {

// Hands the address to the desktop's default handler (the browser for a web address). Throws with a
// message when nothing could open it. The caller has checked the scheme.
void openUrl(const std::string& url);

// Opens the file manager on the item's folder with the item selected (the FileManager1 D-Bus
// service); without that service, opens the folder itself.
void revealItem(const std::filesystem::path& item);

}  // namespace mirelda::host::gtk
