#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/time.h"
#include "collect/collection_run.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "net/http_service.h"
#include "store/migrations.h"
#include "support/stand_in_server.h"
#include "support/temp_dir.h"

// POSIX leaves it to the program to declare environ; it is handed to posix_spawnp so that the
// child gets this process's environment.
extern char** environ;

using namespace mirelda;
namespace support = mirelda::testing;
using nlohmann::json;
using support::RawAnswer;
using support::RawListener;
using support::Reply;
using support::StandInServer;

namespace {

// A port nothing listens on yet, for a server started as another program.
int freePort() {
    // Close-on-exec keeps the descriptor from passing into spawned programs.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroing leaves sin_port at 0, which makes bind pick a free port; getsockname then reads the
    // number back. The socket never listens, and closing it releases the port for the server to
    // bind.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Tells whether a server is ready: on loopback, connect succeeds only once something listens on
// the port. The connection is closed at once and no data is sent.
bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// An HTTPS server with a certificate it signed itself, as a misconfigured or intercepting host
// presents: openssl's own test server, answering every request with a status page.
class SelfSignedServer {
  public:
    SelfSignedServer() : port_(freePort()) {
        std::string key = (dir_.path() / "key.pem").string();
        std::string certificate = (dir_.path() / "cert.pem").string();
        // This call waits for openssl to end, because the server started next reads both files.
        // The option -nodes leaves the key without a passphrase, so nothing prompts for one.
        run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
             "/CN=127.0.0.1", "-keyout", key, "-out", certificate},
            false);
        pid_ = run({"openssl", "s_server", "-quiet", "-www", "-accept", std::to_string(port_), "-cert",
                    certificate, "-key", key},
                   true);
        // Spawning returns before the server listens, so the port is polled up to 500 times with
        // 10 ms between tries, about 5 s, and the loop ends at the first accepted connection.
        for (int i = 0; i < 500 && !accepts(port_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // A copy would signal and wait for the same process a second time.
    SelfSignedServer(const SelfSignedServer&) = delete;
    SelfSignedServer& operator=(const SelfSignedServer&) = delete;
    ~SelfSignedServer() {
        // The check matters: kill with a pid of -1 would signal every process this user may
        // signal. Waiting afterwards reaps the child, and it happens before dir_ removes the key
        // and certificate, since members are destroyed after this body.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }

  private:
    // Returns the child's pid, or -1 when it could not be started. Without background the child
    // has already been waited for, so its pid must not be signalled any more.
    static int run(const std::vector<std::string>& args, bool background) {
        std::vector<char*> argv;
        for (const auto& arg : args) {
            // The spawn call wants non-const pointers. They point into args, which outlives the
            // call.
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        // A null pointer has to end the argument list.
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        // posix_spawnp looks the program up in PATH and returns an error number, not -1. After an
        // error the value of pid is unspecified, hence the reset.
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        if (pid > 0 && !background) {
            ::waitpid(pid, nullptr, 0);
        }
        return pid;
    }

    support::TempDir dir_;
    int port_;
    int pid_ = -1;
};

// The title holds an HTML entity and a two-byte UTF-8 character, so the message built from it
// shows whether both are handled.
constexpr auto signInPage =
    "<!DOCTYPE html>\n<html><head><title>Sign in &amp; continue \xc2\xb7 Contoso</title></head>"
    "<body><form action=\"/login\">...</form></body></html>";
// Follows the host name in the expected line. The title appears with its entity decoded, "&" in
// place of "&amp;", and the UTF-8 character unchanged.
constexpr auto signInPageMessage =
    " answered with a web page instead of GitLab's data, most likely a sign-in page in front of it: set "
    "gitlab.url to the address of your GitLab itself, such as https://gitlab.example.com, or sign in to your "
    "network in a browser, then try again. Service's answer: HTTP 200, a web page titled \"Sign in & "
    "continue "
    "\xc2\xb7 Contoso\".";

// It promises 5000 bytes, far more than is sent after it, so the client is still waiting for the
// body when the connection is reset.
constexpr auto headOfALongAnswer =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 5000\r\n\r\n";

// A run with GitHub answering well and GitLab at the faulty address.
class NetworkFaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        net::setEndpoint(net::githubApiEndpoint, github.url());
        store::runMigrations(db);
        settings = store::defaultSettings();
        settings["timezone"] = "UTC";
        settings["github.username"] = "ada";
        settings["github.token"] = "gh-secret";
        settings["gitlab.token"] = "gl-secret";
        // The one commit is dated 08:00 UTC on 4 March, inside the day that is collected, so each
        // run must find exactly one GitHub event.
        github.on("GET", "/search/commits",
                  Reply::json(
                      {{"items",
                        {{{"sha", "c0ffee"},
                          {"repository", {{"full_name", "o/app"}}},
                          {"commit",
                           {{"message", "fix login"}, {"author", {{"date", "2025-03-04T08:00:00Z"}}}}}}}}}));
        github.on("GET", "/users/ada/events", Reply::json(json::array()));
    }
    void TearDown() override { net::resetEndpoints(); }

    // Collects 4 March 2025 with GitLab at `gitlabUrl`; the run's log.
    std::string collectWithGitLabAt(const std::string& gitlabUrl) {
        settings["gitlab.url"] = gitlabUrl;
        // One test collects several times with the same database. Without this, the GitHub event
        // of an earlier case could hide that the current run stored none.
        db.execute("DELETE FROM events");
        collect::RunLog log;
        EXPECT_FALSE(
            collect::runCollection(db, mirelda::store::parseSettings(settings), {.date = "2025-03-04"}, log));
        return log.text();
    }

    // Gives one entry per event, not per source, so comparing with a single "github" also rules
    // out duplicates and any GitLab event.
    std::vector<std::string> storedSources() const {
        std::vector<std::string> sources;
        for (auto& row : db.select("SELECT source FROM events ORDER BY source")) {
            sources.push_back(store::textOf(row["source"]).value_or(""));
        }
        return sources;
    }

    support::TempConfigDir config;
    store::Database db = store::openDatabase();
    store::SettingsMap settings;
    StandInServer github;
    base::FixedClock clock{base::fromDbTime("2025-03-10 09:00:00")};
};

// Takes the first GitLab line without its newline. When no newline follows, the length becomes
// huge and substr stops at the end of the log. A log without such a line gives an empty string,
// which fails the callers' starts_with checks.
std::string gitlabLine(const std::string& log) {
    auto at = log.find("[gitlab] ");
    return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
}

}  // namespace

TEST_F(NetworkFaultTest, EachFaultFailsOnlyItsSourceWithOneClearLine) {
    // The servers are declared outside the case list because its lambdas refer to them and run
    // later, in the loop.
    StandInServer gitlab;
    RawListener reset(RawAnswer{.bytes = std::string(headOfALongAnswer) + "[{\"id\": 1, \"action_name\":",
                                .pausePerByte = {},
                                .reset = true});
    SelfSignedServer tls;
    const std::string host = "127.0.0.1:" + std::to_string(gitlab.port());
    struct Case {
        std::string name;
        // Called just before the case's run, not when the list is built: several cases register
        // the same path on one server, and each answer replaces the one before.
        std::function<std::string()> prepare;  // gives GitLab's address
        std::string message;                   // how the GitLab line starts after "[gitlab] "
    };
    std::vector<Case> cases = {
        {"a connection reset in the middle of the body", [&] { return reset.url(); },
         "The request to 127.0.0.1:"},
        {"a JSON body cut short in a complete answer",
         [&] {
             // The HTTP answer is whole and only its JSON breaks off, so the fault appears in
             // parsing and not in the transfer.
             gitlab.on("GET", "/api/v4/events",
                       Reply::text("[{\"id\": 1, \"action_name\": \"pus", 200, "application/json"));
             return gitlab.url();
         },
         "The answer from " + host + " is not the JSON it should be"},
        {"an answer larger than the body cap",
         [&] {
             // One byte over the limit is the smallest body that must be refused.
             gitlab.on("GET", "/api/v4/events",
                       Reply::text(std::string(net::defaultMaxBodyBytes + 1, ' '), 200, "application/json"));
             return gitlab.url();
         },
         "The answer from " + host + " is larger than"},
        {"TLS refused: a certificate the server signed itself", [&] { return tls.url(); },
         "The secure connection to GitLab at 127.0.0.1:"},
        {"too many requests, with the time to wait",
         [&] {
             gitlab.on("GET", "/api/v4/events", Reply::text("Retry later", 429).with("Retry-After", "30"));
             return gitlab.url();
         },
         "GitLab refuses more requests for now (HTTP 429): wait 30 s, then try again. Service's answer: HTTP "
         "429 from " +
             host + ": Retry later"},
        {"a sign-in page where JSON was expected",
         [&] {
             gitlab.on("GET", "/api/v4/events", Reply::text(signInPage, 200, "text/html; charset=utf-8"));
             return gitlab.url();
         },
         "The host " + host + signInPageMessage},
        {"a redirect to a sign-in page",
         [&] {
             // The client follows the redirect, so the expected line is the same as for a sign-in
             // page served directly.
             gitlab.on("GET", "/api/v4/events", Reply::redirect("/users/sign_in"));
             gitlab.on("GET", "/users/sign_in", Reply::text(signInPage, 200, "text/html"));
             return gitlab.url();
         },
         "The host " + host + signInPageMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log = collectWithGitLabAt(c.prepare());
        std::string line = gitlabLine(log);
        EXPECT_TRUE(line.starts_with("[gitlab] " + c.message)) << log;
        // The access token must not reach the log line, whatever the fault.
        EXPECT_EQ(line.find("gl-secret"), std::string::npos);
        EXPECT_NE(log.find("[github] 1 event(s)"), std::string::npos) << log;
        EXPECT_EQ(storedSources(), std::vector<std::string>{"github"});
    }
}

TEST_F(NetworkFaultTest, TheSelfSignedCertificateIsNamedAsTheReason) {
    SelfSignedServer tls;
    std::string line = gitlabLine(collectWithGitLabAt(tls.url()));
    // Only the start and the end of the line are fixed; the reason between them is worded by the
    // TLS library and may differ between systems.
    EXPECT_TRUE(line.starts_with("[gitlab] The secure connection to GitLab at " + net::hostOf(tls.url()) +
                                 " failed (SSL certificate problem: "))
        << line;
    EXPECT_NE(line.find("certificate"), std::string::npos) << line;
    EXPECT_TRUE(
        line.ends_with("): check gitlab.url; if that server's certificate comes from your company, add the "
                       "company's certificate authority to the system's certificates."))
        << line;
}

TEST(SlowServer, AServerSendingOneBytePerSecondIsEndedByTheTimeOut) {
    // The answer has 40 bytes, so it would take about 40 s in full. Each pause of 1 s is shorter
    // than the 1.5 s limit, so only a limit on the whole request ends it, not one on silence
    // between bytes.
    RawListener slow(RawAnswer{.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n[]",
                               .pausePerByte = std::chrono::milliseconds(1000),
                               .reset = false});
    // A single try keeps a retry from adding to the time.
    net::HttpClient client({.baseUrl = slow.url(), .tries = 1, .timeoutMs = 1500});
    std::stop_source stop;
    try {
        client.get("/events", stop.get_token());
        ADD_FAILURE() << "a trickle of bytes kept the request alive";
    } catch (const net::HttpTimeoutError& e) {
        EXPECT_EQ(std::string(e.what()), "No answer from 127.0.0.1:" + slow.url().substr(17) + " after 2 s.");
    }
}
