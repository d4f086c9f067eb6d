#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

namespace mirelda::net {

struct UrlCleanup {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlCleanup>;

// The address as curl reads it; null when it cannot be read. Any scheme is read: the callers decide
// which ones they send to, with a message of their own.
UrlPtr parseUrl(std::string_view address);
// The same for an address that must be read: throws NetworkError "Invalid URL: {curl's reason}.".
UrlPtr parseRequiredUrl(std::string_view address);

// One part of a parsed address; empty when the address has none or curl cannot write it with these
// flags.
std::string urlPart(CURLU* url, CURLUPart part, unsigned flags = 0);
// The same where only an absent query or fragment reads as empty; any other failure throws
// NetworkError "Invalid URL: {curl's reason}.".
std::string requiredUrlPart(CURLU* url, CURLUPart part);

}  // namespace mirelda::net
