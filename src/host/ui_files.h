#pragma once

#include <cstddef>
#include <string_view>

namespace mirelda::host {

// One file of the user interface, compiled into the program (generated from ui/ at build time).
struct UiFile {
    std::string_view path;  // "/index.html", "/assets/app.js"...
    std::string_view mimeType;
    const unsigned char* data;
    std::size_t size;
};

// The file served for a request path; the start page for "/" and for any path that names no file.
const UiFile& uiFileFor(std::string_view path);

// The scheme and origin the pages are served from.
inline constexpr std::string_view uiScheme = "mirelda";
inline constexpr std::string_view startPageUrl = "mirelda://app/index.html";

// Sent with every file: the pages may only use the program's own files (and data: images), may run no
// inline or evaluated script, and may not be framed or submit forms anywhere.
inline constexpr std::string_view contentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

}  // namespace mirelda::host
