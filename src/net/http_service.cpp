/*
 * Sends HTTP requests through libcurl and returns each answer fully read. A call goes through the
 * service to its implementation, which checks the address and headers and then runs one transfer
 * per hop, deciding itself what a redirect may carry onward. Each transfer borrows a channel from
 * an idle list; curl's callbacks fill an exchange record, and the result becomes a response or a
 * typed error. DNS entries, TLS sessions and cookies are shared between channels through curl
 * share handles, guarded by mutexes, so several threads can send at once. The default cookie jar
 * has to be set before the default service is first used.
 */
#include "net/http_service.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/text.h"
#include "net/url.h"

namespace mirelda::net {
namespace fs = std::filesystem;

namespace {

// Idle connections kept per service; each channel holds the live connections of the hosts it talked to.
constexpr std::size_t maxIdleChannels = 8;
// How long curl may sleep between two looks at a quiet transfer; a stop request wakes it sooner.
constexpr int pollIntervalMs = 1000;

// Nothing undoes this initialisation, so libcurl stays usable for objects destroyed late, such as
// a service held in a static variable.
struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// The function-local static is initialised once even when several threads arrive together.
// Functions that may be the first to touch libcurl call this before anything else.
void ensureCurlGlobal() {
    static CurlGlobal global;
}

struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiCleanup {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ShareCleanup {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
// Frees the whole chain, so owning the head node is enough.
struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyPtr = std::unique_ptr<CURL, EasyCleanup>;
using MultiPtr = std::unique_ptr<CURLM, MultiCleanup>;
using SharePtr = std::unique_ptr<CURLSH, ShareCleanup>;
using SlistPtr = std::unique_ptr<curl_slist, SlistFree>;

// Statuses whose answers carry no body. Bytes that arrive under one of them are swallowed by
// onBody, and perform leaves the response's body unset.
bool hasNoBody(int status) {
    return status == 101 || status == 103 || status == 204 || status == 205 || status == 304;
}

// Whole megabytes are shortened and other sizes are spelled out: 8388608 gives "8 MB", while
// 1572864 (one and a half) gives "1572864 bytes".
std::string sizeText(std::size_t bytes) {
    constexpr std::size_t mb = std::size_t{1024} * 1024;
    if (bytes >= mb && bytes % mb == 0) {
        return std::to_string(bytes / mb) + " MB";
    }
    return std::to_string(bytes) + " bytes";
}

// curl returns the head of the list, which is the same pointer once the list has an entry. The old
// owner must therefore let go before reset, or reset would free the list it has just stored. On
// failure the old list is untouched and still owned by the caller.
void addHeaderLine(SlistPtr& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) {
        throw std::bad_alloc();
    }
    (void)list.release();
    list.reset(grown);
}

// One multi handle with its transfer handle. The multi handle owns the connection cache, so reusing
// a channel reuses its connections.
struct Channel {
    // Members are destroyed in reverse order, so the easy handle goes before the multi handle that
    // ran it.
    MultiPtr multi{curl_multi_init()};
    EasyPtr easy{curl_easy_init()};
    // curl keeps a pointer to this buffer for as long as the easy handle lives. Channels are held
    // by unique_ptr, so the address stays put when the idle list moves its entries.
    std::array<char, CURL_ERROR_SIZE> error{};
    // Whether its transfers read and write the cookie jar.
    bool cookies = true;
};

// What curl hands back while one request runs.
struct Exchange {
    std::size_t maxBodyBytes = 0;
    int status = 0;
    std::string statusText;
    HeaderList headers;
    // True from a status line to the blank line that ends its block. Trailer lines arriving after
    // the body are ignored because of it.
    bool inHeaders = false;
    // Survives the start of a new header block, so a cookie set by an interim answer still leads
    // to the jar being saved.
    bool setsCookies = false;
    // Tells our own abort apart from other failures; curl itself would report just a write error.
    bool tooLarge = false;
    std::string body;
};

// Receives one header line per call, without a terminating zero. It has to return the full length,
// because a different value makes curl abort the transfer.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    std::size_t length = size * count;
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    // "HTTP/1.1 404 Not Found" gives status 404 and the text "Not Found"; "HTTP/2 200" has no
    // second space, so its text stays empty. A code that is no number leaves the status at 0.
    if (line.starts_with("HTTP/")) {
        // Every answer of a redirect chain (and a 100 Continue) starts a new block; the last one counts.
        exchange.headers.clear();
        exchange.inHeaders = true;
        exchange.status = 0;
        exchange.statusText.clear();
        auto space = line.find(' ');
        if (space != std::string_view::npos) {
            auto rest = line.substr(space + 1);
            auto codeEnd = rest.find(' ');
            auto code = rest.substr(0, codeEnd);
            std::from_chars(code.data(), code.data() + code.size(), exchange.status);
            if (codeEnd != std::string_view::npos) {
                exchange.statusText = base::trim(rest.substr(codeEnd + 1));
            }
        }
    } else if (line.empty()) {
        exchange.inHeaders = false;
    } else if (exchange.inHeaders) {
        // A line starting with white space continues the previous header: "X: a" followed by "  b"
        // becomes "a b".
        if ((line.front() == ' ' || line.front() == '\t') && !exchange.headers.empty()) {
            exchange.headers.back().second += " " + base::trim(line);
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            std::string name(line.substr(0, colon));
            if (base::equalsNoCase(name, "set-cookie")) {
                exchange.setsCookies = true;
            }
            // Repeated names stay separate entries in order of arrival, which matters for
            // Set-Cookie. A line without a colon is dropped.
            exchange.headers.emplace_back(std::move(name), base::trim(line.substr(colon + 1)));
        }
    }
    return length;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    std::size_t length = size * count;
    // Claiming the bytes as handled keeps the transfer going; returning 0 would turn a valid
    // answer into an error.
    if (hasNoBody(exchange.status)) {
        return length;
    }
    // Tested before appending, so the stored body never exceeds the limit; a body of exactly the
    // limit passes. This also covers answers that do not announce their length. Returning 0 makes
    // curl stop the transfer.
    if (exchange.body.size() + length > exchange.maxBodyBytes) {
        exchange.tooLarge = true;
        return 0;
    }
    exchange.body.append(data, length);
    return length;
}

}  // namespace

// The details sit behind a shared pointer to const, so copies of the exception share them and
// copying does not duplicate their strings.
NetworkError::NetworkError(const std::string& message, NetworkFailure failure)
    : std::runtime_error(message), failure_(std::make_shared<const NetworkFailure>(std::move(failure))) {}

// The first match wins and is returned as a copy, so it stays valid when the list changes.
std::optional<std::string> findHeader(const HeaderList& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (base::equalsNoCase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

// Leaves exactly one header of the name, at the place and in the spelling of the first: setting
// "a" to 9 in a=1, b=2, A=3 gives a=9, b=2.
void setHeader(HeaderList& headers, std::string_view name, std::string value) {
    auto named = [name](const auto& header) { return base::equalsNoCase(header.first, name); };
    auto first = std::find_if(headers.begin(), headers.end(), named);
    if (first == headers.end()) {
        headers.emplace_back(std::string(name), std::move(value));
        return;
    }
    first->second = std::move(value);
    // The search starts after the first match, so the value just written is kept.
    headers.erase(std::remove_if(std::next(first), headers.end(), named), headers.end());
}

namespace {

std::string hostIn(CURLU* parsed) {
    std::string host = base::toLowerAscii(urlPart(parsed, CURLUPART_HOST));
    std::string port = urlPart(parsed, CURLUPART_PORT, CURLU_NO_DEFAULT_PORT);
    return port.empty() ? host : host + ":" + port;
}

// Parts are compared as plain text, so they have to be lower-cased and complete before they are
// stored here.
struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
    bool operator==(const Origin&) const = default;
};

Origin originIn(CURLU* parsed) {
    return {base::toLowerAscii(urlPart(parsed, CURLUPART_SCHEME)),
            base::toLowerAscii(urlPart(parsed, CURLUPART_HOST)),
            urlPart(parsed, CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

NetworkFailure::Kind failureKind(CURLcode result, long osError) {
    using Kind = NetworkFailure::Kind;
    switch (result) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return Kind::hostNotFound;
        case CURLE_COULDNT_CONNECT:
            // curl has one code for a failed connection; the system's error number tells a refusal
            // by the host from a host that cannot be reached.
            return osError == ECONNREFUSED ? Kind::connectionRefused : Kind::unreachable;
        case CURLE_OPERATION_TIMEDOUT:
            return Kind::timedOut;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_USE_SSL_FAILED:
            return Kind::tls;
        default:
            return Kind::other;
    }
}

// Other 3xx answers, such as 300 and 304, go back to the caller as they are.
bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Expects lower case; callers convert the scheme first.
bool isFollowedScheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https";
}

// One request of a redirect chain.
struct Hop {
    std::string method;
    std::string url;
    std::optional<std::string> body;

    // A POST or PUT without content still sends an empty body, so it is treated as carrying one.
    // Other methods do so just when a body was given.
    bool sendsBody() const { return body.has_value() || method == "POST" || method == "PUT"; }
};

// Whether a transfer may read and write the cookie jar. A request that left its origin gets neither:
// the jar cannot tell two ports of one host apart, and the cookies are the first origin's credentials.
enum class CookieUse { jar, none };

}  // namespace

// Gives empty text for an address that cannot be parsed, so it can be used while an error message
// is being built.
std::string hostOf(std::string_view url) {
    ensureCurlGlobal();
    UrlPtr parsed = parseUrl(url);
    return parsed ? hostIn(parsed.get()) : std::string();
}

// An address that cannot be read counts as another origin, which costs the request its credentials
// rather than keeping them. Going from http to https on one host is another origin too, since the
// scheme differs.
RedirectRule redirectRule(std::string_view from, std::string_view to) {
    ensureCurlGlobal();
    UrlPtr before = parseUrl(from);
    UrlPtr after = parseUrl(to);
    if (!before || !after) {
        return RedirectRule::otherOrigin;
    }
    Origin left = originIn(before.get());
    Origin reached = originIn(after.get());
    // Tested before the comparison, because a downgrade would otherwise pass as an ordinary change
    // of origin.
    if (left.scheme == "https" && reached.scheme == "http") {
        return RedirectRule::refused;
    }
    return left == reached ? RedirectRule::sameOrigin : RedirectRule::otherOrigin;
}

namespace {

// An environment variable's value, or none when it is not set.
std::optional<std::string> environmentValue(const std::string& name) {
    // A variable set to empty text is returned as such, not as none. proxyFromEnvironment relies
    // on this to tell "switched off" from "not set".
    const char* value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// Whether a `no_proxy` list keeps the host off the proxy: "*", or an entry that is the host itself or
// a domain above it (a leading dot makes no difference), names and addresses compared without case.
bool exemptFromProxy(std::string_view host, std::string_view list) {
    // The star counts just when it is the whole list; as one entry among others it is compared
    // like a name.
    if (base::trim(list) == "*") {
        return true;
    }
    while (host.ends_with('.')) {
        host.remove_suffix(1);
    }
    for (std::size_t start = 0; start < list.size();) {
        // Both commas and spaces separate entries, so "a.org, b.org" yields an empty entry between
        // the two characters, which is skipped below. The last entry has no separator, hence the
        // cap at the list's size.
        auto end = std::min(list.find_first_of(", ", start), list.size());
        std::string_view entry = list.substr(start, end - start);
        start = end + 1;
        while (entry.starts_with('.')) {
            entry.remove_prefix(1);
        }
        while (entry.ends_with('.')) {
            entry.remove_suffix(1);
        }
        if (entry.empty()) {
            continue;
        }
        if (base::equalsNoCase(host, entry)) {
            return true;
        }
        // The dot before the suffix keeps the match on whole labels: "example.org" covers
        // "api.example.org" but not "myexample.org". The size test also keeps the index in range.
        if (host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
            base::equalsNoCase(host.substr(host.size() - entry.size()), entry)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Names the proxy for messages and responses; it does not choose the one curl uses. It therefore
// has to follow curl's own order of variables and exemptions, or errors would blame the wrong
// proxy.
std::optional<ProxyInUse> proxyFromEnvironment(std::string_view url) {
    ensureCurlGlobal();
    UrlPtr parsed = parseUrl(url);
    if (!parsed) {
        return std::nullopt;
    }
    const std::string scheme = base::toLowerAscii(urlPart(parsed.get(), CURLUPART_SCHEME));
    // The first variable that is set decides. For https the order is https_proxy, HTTPS_PROXY,
    // all_proxy, ALL_PROXY.
    std::vector<std::string> names{scheme + "_proxy"};
    // libcurl leaves HTTP_PROXY alone: under CGI it is set from a request's "Proxy:" header.
    if (scheme != "http") {
        names.push_back(base::toUpperAscii(scheme) + "_PROXY");
    }
    names.emplace_back("all_proxy");
    names.emplace_back("ALL_PROXY");
    for (const auto& name : names) {
        auto value = environmentValue(name);
        if (!value) {
            continue;
        }
        // A variable that is set but blank switches the proxy off and ends the search, so
        // all_proxy is not consulted after it.
        if (base::isBlank(*value)) {
            return std::nullopt;
        }
        auto exemptions = environmentValue("no_proxy");
        // The upper-case list is read just when the lower-case one is not set; the two are not
        // merged.
        if (!exemptions) {
            exemptions = environmentValue("NO_PROXY");
        }
        std::string host = base::toLowerAscii(urlPart(parsed.get(), CURLUPART_HOST));
        // An IPv6 host comes in brackets, while the list is compared without them: "[::1]" is
        // looked up as "::1".
        if (host.starts_with('[') && host.ends_with(']')) {
            host = host.substr(1, host.size() - 2);
        }
        if (exemptions && exemptFromProxy(host, *exemptions)) {
            return std::nullopt;
        }
        std::string proxy = base::trim(*value);
        // A proxy written without a scheme is an http one, as libcurl reads it.
        std::string address = hostOf(proxy.find("://") == std::string::npos ? "http://" + proxy : proxy);
        return ProxyInUse{.variable = name, .address = address.empty() ? proxy : address};
    }
    return std::nullopt;
}

// Owns the curl handles and the state that threads share. A running transfer has a channel to
// itself, so shared access is limited to the share handles, the jar handle and the idle list.
class HttpService::Impl {
  public:
    explicit Impl(HttpServiceOptions options) : options_(std::move(options)) {
        ensureCurlGlobal();
        share_.reset(curl_share_init());
        shareWithoutCookies_.reset(curl_share_init());
        if (!share_ || !shareWithoutCookies_) {
            throw NetworkError("Could not start the HTTP service.");
        }
        for (CURLSH* share : {share_.get(), shareWithoutCookies_.get()}) {
            // Both shares take the same locks: one transfer uses one share, so no lock is taken twice.
            curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock);
            curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
            curl_share_setopt(share, CURLSHOPT_USERDATA, this);
            // Kept in the share so that a new channel can reuse names already resolved and TLS
            // sessions already negotiated.
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        }
        // This is the one difference between the two shares: transfers on the other cannot see or
        // change the jar's cookies.
        curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);

        jar_.reset(curl_easy_init());
        if (!jar_) {
            throw NetworkError("Could not start the HTTP service.");
        }
        // This handle makes no transfers. Joined to the share, it loads and saves the cookies that
        // the channels collect.
        curl_easy_setopt(jar_.get(), CURLOPT_SHARE, share_.get());
        if (options_.cookieJar) {
            std::string path = options_.cookieJar->string();
            // One option names the file to read and the other the file to write. curl would read
            // the file at the first transfer, which this handle does not make, so RELOAD reads it
            // now.
            curl_easy_setopt(jar_.get(), CURLOPT_COOKIEFILE, path.c_str());
            curl_easy_setopt(jar_.get(), CURLOPT_COOKIEJAR, path.c_str());
            curl_easy_setopt(jar_.get(), CURLOPT_COOKIELIST, "RELOAD");
        } else {
            curl_easy_setopt(jar_.get(), CURLOPT_COOKIEFILE, "");
        }
    }

    // No request may still be running, since nothing here waits for one. The cookies are saved
    // while the jar handle and its share still exist.
    ~Impl() {
        saveCookies();
        // Transfer handles first: the share cannot go while a handle still uses it.
        idle_.clear();
        jar_.reset();
    }

    ServiceResponse send(ServiceRequest request, std::stop_token stop);

    // Runs after an answer that set cookies, on destruction and on the caller's request. Without a
    // jar file it does nothing.
    void saveCookies() {
        if (!options_.cookieJar) {
            return;
        }
        // An easy handle must not be used by two threads at once, and this also keeps two saves
        // from writing the file together.
        std::lock_guard lock(jarMutex_);
        std::string path = options_.cookieJar->string();
        // Created first with owner-only rights: curl writes through a temporary file that inherits
        // the rights of the file it replaces, and the jar holds session cookies.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        // The descriptor served just to create the file; curl opens the path itself.
        if (fd >= 0) {
            ::close(fd);
        }
        // Writes the cookies of the whole share, not just those of one channel.
        curl_easy_setopt(jar_.get(), CURLOPT_COOKIELIST, "FLUSH");
        ::chmod(path.c_str(), 0600);
    }

  private:
    // Called by curl from whichever thread runs a transfer. Each kind of shared data has its own
    // mutex, picked by its number, and readers are locked out like writers.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Impl*>(user)->locks_[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Impl*>(user)->locks_[static_cast<std::size_t>(data)].unlock();
    }

    ServiceResponse perform(const Hop& hop, const HeaderList& headers, CookieUse cookies,
                            const std::stop_token& stop);

    // The caller owns the channel until giveBack. If an exception comes in between, the channel is
    // destroyed rather than reused in an unknown state.
    std::unique_ptr<Channel> takeChannel(CookieUse cookies) {
        {
            std::lock_guard lock(idleMutex_);
            // Searched from the back, because the channel returned last is the likeliest to have
            // connections that are still open.
            for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
                // The share is fixed when a channel is made, so a channel of the other kind cannot
                // stand in: it would give the wrong access to cookies.
                if ((*it)->cookies == (cookies == CookieUse::jar)) {
                    auto channel = std::move(*it);
                    // A reverse iterator's base lies one past its element, so the step forward is
                    // needed: in A, B, C with the iterator at C, this erases C.
                    idle_.erase(std::next(it).base());
                    return channel;
                }
            }
        }
        // Made outside the lock, so that setting up handles does not hold up other threads.
        auto channel = std::make_unique<Channel>();
        if (!channel->multi || !channel->easy) {
            throw NetworkError("Could not start an HTTP request.");
        }
        CURL* easy = channel->easy.get();
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects are followed by `send`, which decides what each next request may carry.
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        // The value 2 demands that the certificate names the host being contacted.
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        // Signals are unsuited to a program with several threads, and curl may otherwise use them
        // for time-outs in name lookup.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
        if (cookies == CookieUse::jar) {
            channel->cookies = true;
            curl_easy_setopt(easy, CURLOPT_SHARE, share_.get());
            curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
        } else {
            channel->cookies = false;
            curl_easy_setopt(easy, CURLOPT_SHARE, shareWithoutCookies_.get());
        }
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, channel->error.data());
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody);
        // Lets curl refuse an answer by its announced length; onBody counts what really arrives.
        // perform reports both cases with the same message.
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.maxBodyBytes));
        return channel;
    }

    // When the list is full the channel is destroyed, which closes its connections.
    void giveBack(std::unique_ptr<Channel> channel) {
        std::lock_guard lock(idleMutex_);
        if (idle_.size() < maxIdleChannels) {
            idle_.push_back(std::move(channel));
        }
    }

    HttpServiceOptions options_;
    // Declared before the shares and therefore destroyed after them, since curl may still call the
    // lock functions while a share is cleaned up.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
    SharePtr share_;
    SharePtr shareWithoutCookies_;
    EasyPtr jar_;
    std::mutex jarMutex_;
    std::mutex idleMutex_;
    // Guarded by idleMutex_; the newest entry is at the back.
    std::vector<std::unique_ptr<Channel>> idle_;
};

// Checks the request once, then performs it hop by hop. The headers and the cookie use change
// along the chain and are not restored.
ServiceResponse HttpService::Impl::send(ServiceRequest request, std::stop_token stop) {
    UrlPtr parsed = parseRequiredUrl(request.url);
    std::string scheme = base::toLowerAscii(urlPart(parsed.get(), CURLUPART_SCHEME));
    if (!isFollowedScheme(scheme)) {
        throw NetworkError("Only http and https addresses can be requested, not " + scheme + ":.");
    }

    HeaderList headers = std::move(request.headers);
    if (!findHeader(headers, "User-Agent")) {
        headers.emplace_back("User-Agent", std::string(defaultUserAgent));
    }
    if (!findHeader(headers, "Origin")) {
        headers.emplace_back("Origin", std::string(windowOrigin));
    }
    // An empty Origin is the caller's way to send none. It is removed after the default is filled
    // in; done earlier, the default would be added again.
    std::erase_if(headers,
                  [](const auto& h) { return base::equalsNoCase(h.first, "Origin") && h.second.empty(); });
    // A line break would end the header early and turn the rest into another line. The message
    // quotes the name, cut to 60 code points, and leaves out the value, which may be a credential.
    for (const auto& [name, value] : headers) {
        if (name.find_first_of("\r\n:") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos) {
            throw NetworkError("The header \"" + base::firstCodePoints(name, 60) +
                               "\" cannot be sent: its name or value holds a line break.");
        }
    }
    if (stop.stop_requested()) {
        throw RequestCancelled("The request to " + hostIn(parsed.get()) + " was cancelled.");
    }

    Hop hop{
        .method = std::move(request.method), .url = std::move(request.url), .body = std::move(request.body)};
    CookieUse cookies = CookieUse::jar;
    for (int redirects = 0;; ++redirects) {
        ServiceResponse answer = perform(hop, headers, cookies, stop);
        auto location = findHeader(answer.headers, "Location");
        // A redirect status without a usable Location is a final answer and goes to the caller
        // unchanged.
        if (!isRedirect(answer.status) || !location || base::isBlank(*location)) {
            return answer;
        }
        // With a limit of 3, three redirects are followed, and the fourth request raises this
        // error if it is answered by one more.
        if (redirects == options_.maxRedirects) {
            throw NetworkError(hostIn(parsed.get()) + " redirected more than " +
                               std::to_string(options_.maxRedirects) +
                               " times: the address leads round in a loop.");
        }
        // Messages name hosts only: an address may carry a secret in its path or query.
        const std::string from = hostOf(answer.url);
        UrlPtr next = parseUrl(answer.url);
        if (!next ||
            curl_url_set(next.get(), CURLUPART_URL, location->c_str(),
                         CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK) {
            throw NetworkError(from + " redirected to an address that cannot be read.");
        }
        if (!isFollowedScheme(base::toLowerAscii(urlPart(next.get(), CURLUPART_SCHEME)))) {
            throw NetworkError(from + " redirected to an address that is neither http nor https.");
        }
        // A fragment is not part of what a server is sent, so it is dropped from the next address.
        curl_url_set(next.get(), CURLUPART_FRAGMENT, nullptr, 0);
        std::string nextUrl = urlPart(next.get(), CURLUPART_URL);
        const std::string to = hostIn(next.get());

        // Judged against the address that has just answered, not against the first one of the
        // chain.
        RedirectRule rule = redirectRule(answer.url, nextUrl);
        if (rule == RedirectRule::refused) {
            throw NetworkError(from + " redirected to plain http (" + to +
                               "): a redirect from https to http is not followed.");
        }
        // 303 asks for a GET; browsers turn a POST answered by 301 or 302 into a GET as well.
        if ((answer.status == 303 && hop.method != "HEAD") ||
            ((answer.status == 301 || answer.status == 302) && hop.method == "POST")) {
            // Content-Type goes with the body it described. A 307 or 308 does not come here and
            // keeps its method and body.
            hop.method = "GET";
            hop.body.reset();
            std::erase_if(headers, [](const auto& h) { return base::equalsNoCase(h.first, "Content-Type"); });
        }
        if (rule == RedirectRule::otherOrigin) {
            // Tested after the change to GET above, so a POST answered by 303 may go on to another
            // origin, while one answered by 307 stops here.
            if (hop.sendsBody()) {
                throw NetworkError(from + " redirected a request with a body to " + to +
                                   ": the body is only sent to " + from +
                                   ", so the redirect is not followed.");
            }
            // For the rest of the way, even back to the first origin: the chain has left it once.
            std::erase_if(headers, [](const auto& h) {
                // A list of what may stay rather than of what must go: a header that is not named
                // there is dropped, including ones a caller invents for a credential.
                return std::none_of(headersForAnyOrigin.begin(), headersForAnyOrigin.end(),
                                    [&](std::string_view kept) { return base::equalsNoCase(h.first, kept); });
            });
            cookies = CookieUse::none;
        }
        hop.url = std::move(nextUrl);
    }
}

// Runs a single hop and returns its answer, redirects included. Failures of the transfer become
// NetworkError and a stop request becomes RequestCancelled.
ServiceResponse HttpService::Impl::perform(const Hop& hop, const HeaderList& headers, CookieUse cookies,
                                           const std::stop_token& stop) {
    // Only messages name the host; it is worked out when one is needed.
    auto host = [&hop] { return hostOf(hop.url); };

    SlistPtr list;
    for (const auto& [name, value] : headers) {
        // "Name;" is curl's way to send a header with an empty value.
        addHeaderLine(list, value.empty() ? name + ";" : name + ": " + value);
    }
    const std::string& method = hop.method;
    const bool sendsBody = hop.sendsBody();
    // Keep curl from adding headers of its own that the caller did not ask for.
    if (!findHeader(headers, "Expect")) {
        // A name with nothing after the colon removes curl's own header. Otherwise curl may
        // announce a larger body with Expect and wait for the server's consent.
        addHeaderLine(list, "Expect:");
    }
    if (sendsBody && !findHeader(headers, "Content-Type")) {
        // Without this curl would label the body as a form.
        addHeaderLine(list, "Content-Type:");
    }

    if (stop.stop_requested()) {
        throw RequestCancelled("The request to " + host() + " was cancelled.");
    }

    auto channel = takeChannel(cookies);
    CURL* easy = channel->easy.get();
    CURLM* multi = channel->multi.get();

    Exchange exchange;
    exchange.maxBodyBytes = options_.maxBodyBytes;
    // Cleared because the buffer may hold text from the channel's previous request, which would be
    // reported as this one's failure.
    channel->error[0] = '\0';
    // Handed over as text, not as the parsed handle: with a handle, a reused transfer reports the
    // final address of its first request instead of this one's (and error messages name that host).
    curl_easy_setopt(easy, CURLOPT_URL, hop.url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list.get());
    // Both callbacks write into a local variable, so the transfer has to be removed from the multi
    // handle before this function returns.
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
    // Back to a plain GET whatever the channel's previous request was; the options that stay the same
    // were set when the channel was made (resetting them all costs more than the request's own work).
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
    // Also lifts the "no body" setting left by an earlier HEAD.
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (sendsBody) {
        // The explicit size lets a body contain zero bytes; without it curl would stop at the
        // first one.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(hop.body ? hop.body->size() : 0));
        // curl keeps this pointer without copying the text. The body belongs to the hop, which
        // outlives the transfer.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, hop.body ? hop.body->c_str() : "");
        // Setting the fields makes the request a POST; the custom name replaces the method word
        // and leaves the body handling as it is, as for PUT.
        if (method != "POST") {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
    } else if (method != "GET") {
        // For example a DELETE without a body, which runs like a GET under another name.
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    CURLcode result = CURLE_OK;
    bool cancelled = false;
    curl_multi_add_handle(multi, easy);
    {
        // Wakes the poll below from the thread that asks for the stop. Leaving this block waits
        // for a callback in progress, so none can reach the multi handle after the channel is
        // given back.
        std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
        for (;;) {
            if (stop.stop_requested()) {
                cancelled = true;
                break;
            }
            int running = 0;
            // A failure of the multi handle has no transfer code of its own, so a general one
            // stands in and the real text goes into the error buffer, from which the message is
            // built.
            if (auto mc = curl_multi_perform(multi, &running); mc != CURLM_OK) {
                result = CURLE_OUT_OF_MEMORY;
                std::snprintf(channel->error.data(), channel->error.size(), "%s", curl_multi_strerror(mc));
                break;
            }
            // The transfer's own result is delivered through the message queue, not by the perform
            // call.
            if (running == 0) {
                int left = 0;
                while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                    if (message->msg == CURLMSG_DONE) {
                        result = message->data.result;
                    }
                }
                break;
            }
            // Sleeps until there is network activity, a wake-up or the interval has passed.
            curl_multi_poll(multi, nullptr, 0, pollIntervalMs, nullptr);
        }
    }
    // Removing a transfer that is still running abandons it and closes its connection.
    curl_multi_remove_handle(multi, easy);

    // Everything needed from the handle is read before the channel is given back; after that
    // another thread may be using it.
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    long tunnelStatus = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &tunnelStatus);
    long osError = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError);
    char* effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    // Copied, because the text belongs to the handle and changes with its next request.
    std::string finalUrl = effective ? effective : hop.url;
    // The channel outlives the header list of this request.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    // The buffer usually says more than the general text for the code, which is the fallback.
    std::string detail = channel->error[0] ? std::string(channel->error.data()) : curl_easy_strerror(result);
    giveBack(std::move(channel));

    // Done before the errors below are raised, so cookies received by a cancelled or failed
    // transfer are saved as well.
    if (exchange.setsCookies && cookies == CookieUse::jar) {
        saveCookies();
    }
    if (cancelled) {
        throw RequestCancelled("The request to " + host() + " was cancelled.");
    }
    // Comes before the general check, where our own abort would read as a plain write error.
    if (exchange.tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
        throw NetworkError("The answer from " + host() + " is larger than " +
                           sizeText(options_.maxBodyBytes) + ", the most a request may read.");
    }
    if (result != CURLE_OK) {
        // The message adds its own full stop, so curl's is removed.
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == '.')) {
            detail.pop_back();
        }
        NetworkFailure failure{.kind = failureKind(result, osError),
                               .host = host(),
                               .proxy = proxyFromEnvironment(hop.url),
                               .proxyStatus = 0,
                               .detail = detail};
        // A proxy that answers the tunnel's CONNECT with a refusal: libcurl only says that the tunnel
        // failed, as if the host had.
        if (failure.proxy && tunnelStatus >= 300) {
            failure.kind = NetworkFailure::Kind::proxyRefused;
            failure.proxyStatus = static_cast<int>(tunnelStatus);
            std::string message = "The proxy " + failure.proxy->address + " (set in " +
                                  failure.proxy->variable + ") refused to open a connection to " +
                                  failure.host + ": HTTP " + std::to_string(tunnelStatus) + ".";
            throw NetworkError(message, std::move(failure));
        }
        throw NetworkError("The request to " + host() + " failed: " + detail + ".", std::move(failure));
    }

    ServiceResponse response;
    response.status = static_cast<int>(status);
    response.statusText = std::move(exchange.statusText);
    response.url = std::move(finalUrl);
    response.headers = std::move(exchange.headers);
    if (!hasNoBody(response.status)) {
        response.body = std::move(exchange.body);
    }
    // Noted for non-success answers so that the caller can judge whether the proxy or the service
    // refused. It is looked up for this hop's address, since another hop may use another proxy.
    if (response.status < 200 || response.status > 299) {
        response.proxy = proxyFromEnvironment(hop.url);
    }
    return response;
}

HttpService::HttpService(HttpServiceOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// Defined here, where Impl is complete, because destroying the unique_ptr needs its full type.
HttpService::~HttpService() = default;

ServiceResponse HttpService::send(ServiceRequest request, std::stop_token stop) {
    return impl_->send(std::move(request), std::move(stop));
}

void HttpService::saveCookies() {
    impl_->saveCookies();
}

namespace {

// Guards the path below, which may be set on one thread while another builds the default service.
std::mutex defaultCookieJarMutex;
std::optional<fs::path> defaultCookieJarPath;

}  // namespace

// Takes effect just for a service not yet built: defaultHttpService copies the path on its first
// call and does not look at it again.
void setDefaultCookieJar(std::optional<std::filesystem::path> jar) {
    std::lock_guard lock(defaultCookieJarMutex);
    defaultCookieJarPath = std::move(jar);
}

HttpService& defaultHttpService() {
    // Built on the first call, once even if several threads call together, and shared by later
    // callers.
    static HttpService service([] {
        HttpServiceOptions options;
        {
            // The path is copied under the lock, which is released before the directory is
            // created.
            std::lock_guard lock(defaultCookieJarMutex);
            options.cookieJar = defaultCookieJarPath;
        }
        if (options.cookieJar) {
            try {
                fs::create_directories(options.cookieJar->parent_path());
            } catch (const std::exception&) {
                // Cookies then last for this run only; requests work the same.
                options.cookieJar.reset();
            }
        }
        return options;
    }());
    return service;
}

}  // namespace mirelda::net
