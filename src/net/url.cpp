/*
 * Wraps libcurl's URL parser and offers two ways to fail. The lenient functions answer with a null
 * pointer or empty text; the required ones raise NetworkError with curl's reason, leaving out the
 * address.
 */
#include "net/url.h"

#include <new>
#include <utility>

#include "net/http_service.h"

namespace mirelda::net {
namespace {

[[noreturn]] void failToRead(CURLUcode code) {
    throw NetworkError("Invalid URL: " + std::string(curl_url_strerror(code)) + ".");
}

UrlPtr newUrl() {
    UrlPtr url(curl_url());
    if (!url) {
        throw std::bad_alloc();
    }
    return url;
}

CURLUcode setAddress(CURLU* url, std::string_view address) {
    // The flag accepts schemes curl cannot transfer, such as "app", so a successful parse does not
    // mean the address can be requested.
    return curl_url_set(url, CURLUPART_URL, std::string(address).c_str(), CURLU_NON_SUPPORT_SCHEME);
}

// The part's text and curl's answer; the text is empty unless curl answered CURLUE_OK.
std::pair<std::string, CURLUcode> readPart(CURLU* url, CURLUPart part, unsigned flags) {
    char* text = nullptr;
    auto rc = curl_url_get(url, part, &text, flags);
    if (rc != CURLUE_OK || text == nullptr) {
        return {{}, rc};
    }
    std::string result(text);
    // The text belongs to curl's allocator, so it is copied first and then released here.
    curl_free(text);
    return {std::move(result), rc};
}

}  // namespace

UrlPtr parseUrl(std::string_view address) {
    UrlPtr url = newUrl();
    if (setAddress(url.get(), address) != CURLUE_OK) {
        url.reset();
    }
    return url;
}

UrlPtr parseRequiredUrl(std::string_view address) {
    UrlPtr url = newUrl();
    if (auto rc = setAddress(url.get(), address); rc != CURLUE_OK) {
        failToRead(rc);
    }
    return url;
}

std::string urlPart(CURLU* url, CURLUPart part, unsigned flags) {
    return readPart(url, part, flags).first;
}

std::string requiredUrlPart(CURLU* url, CURLUPart part) {
    auto read = readPart(url, part, 0);
    if (read.second != CURLUE_OK && read.second != CURLUE_NO_QUERY && read.second != CURLUE_NO_FRAGMENT) {
        failToRead(read.second);
    }
    return std::move(read.first);
}

}  // namespace mirelda::net
