// The calendar link is a secret: whatever quotes it on its way to a message (a server's page, a
// transport's error) gets it replaced, whole or in its long pieces, encoded or not.
#include <gtest/gtest.h>

#include <stdexcept>

#include "net/http_client.h"
#include "sources/ics_calendar_source.h"

using namespace mirelda;
using namespace mirelda::sources;

namespace {

const std::string mailbox = "0123456789abcdef0123456789abcdef";
const std::string token = "fedcba9876543210fedcba9876543210aa11bb22";
// The token stands in the link twice: alone as a path segment of 40 characters, and at the start
// of the key's value, which `cc` makes 42 characters long.
const std::string link = "https://outlook.example.com/owa/calendar/" + mailbox + "@contoso.com/" + token +
                         "/calendar.ics?key=" + token + "cc";

// A fetch that fails with `message`, as a transport quoting the address would.
IcsCalendarSource::FetchFeed failingWith(std::string message) {
    // Each call throws before there is any text to return, so load() ends in a failure whose
    // wording the case alone decides.
    return [message = std::move(message)](const std::string&, std::stop_token) -> std::string {
        throw std::runtime_error(message);
    };
}

TEST(CalendarLink, NoPieceOfItReachesAFailureMessage) {
    struct Case {
        const char* name;
        std::string message;
        std::string expected;
    };
    // `substr(5)` drops `https` and keeps `://outlook...`, which gives the webcal form. A full
    // link becomes one phrase, whereas a partial quote loses only its long pieces: the
    // 32-character mailbox and the 40-character token are replaced, while `owa`, `contoso.com` and
    // `calendar.ics` stay readable.
    const Case cases[] = {
        {"the whole link", "Could not fetch " + link + ".", "Could not fetch the calendar link."},
        {"the webcal form the user saved", "Could not fetch webcal" + link.substr(5) + ".",
         "Could not fetch the calendar link."},
        {"its path", "No route to /owa/calendar/" + mailbox + "@contoso.com/" + token + "/calendar.ics",
         "No route to /owa/calendar/[hidden]@contoso.com/[hidden]/calendar.ics"},
        {"a piece cut out of it", "The token " + token + " expired", "The token [hidden] expired"},
        {"a piece percent-encoded", "Unknown mailbox " + mailbox + "%40contoso.com",
         "Unknown mailbox [hidden]%40contoso.com"},
        {"short pieces stay", "No calendar.ics at /owa", "No calendar.ics at /owa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The source holds the webcal form in every case, so the first case also shows that the
        // https form of the same link is hidden.
        IcsCalendarSource source("webcal" + link.substr(5), nullptr, failingWith(c.message));
        try {
            source.load();
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.expected);
        }
    }
}

TEST(CalendarLink, ARefusalIsItsStatusAndTheHostOnly) {
    auto refuse = [](const std::string& address, std::stop_token) -> std::string {
        // The address comes back in a header, in the body and as the URL, so the error that leaves
        // load() must be cleared in all three places while its status survives.
        throw net::HttpError(net::HttpResponse{.status = 403,
                                               .headers = {{"X-Path", address}},
                                               .body = "Forbidden: " + address,
                                               .url = address});
    };
    IcsCalendarSource source(link, nullptr, refuse);
    try {
        source.load();
        FAIL() << "no failure";
    } catch (const net::HttpError& e) {
        EXPECT_STREQ(e.what(), "HTTP 403 from outlook.example.com");
        EXPECT_EQ(e.response().status, 403);
        EXPECT_EQ(e.response().body, "");
        EXPECT_TRUE(e.response().headers.empty());
        EXPECT_EQ(e.response().url.find(mailbox), std::string::npos) << e.response().url;
    }
}

}  // namespace
