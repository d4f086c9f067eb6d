#include "net/endpoints.h"

#include <gtest/gtest.h>

#include <sstream>

#include "app/command_line.h"

using namespace mirelda;

namespace {

class EndpointsTest : public ::testing::Test {
  protected:
    void TearDown() override { net::resetEndpoints(); }

    int run(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"mirelda"};
        argv.insert(argv.end(), args.begin(), args.end());
        return app::runCommandLine(argv, out, err,
                                   [](const app::GlobalOptions&) { return app::exitSuccess; });
    }

    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(EndpointsTest, ThePublicServicesAreTheDefaults) {
    EXPECT_EQ(net::endpointUrl(net::githubApiEndpoint), "https://api.github.com");
    EXPECT_EQ(net::endpointUrl(net::githubWebEndpoint), "https://github.com");
    EXPECT_EQ(net::endpointUrl(net::microsoftLoginEndpoint), "https://login.microsoftonline.com");
    EXPECT_EQ(net::endpointUrl(net::graphEndpoint), "https://graph.microsoft.com");
}

TEST_F(EndpointsTest, TheCommandLineOptionPointsAServiceElsewhere) {
    struct Case {
        std::vector<std::string> args;
        std::string name;
        std::string url;
    };
    std::vector<Case> cases = {
        {{"--endpoint", "github-api=http://127.0.0.1:8080/"}, "github-api", "http://127.0.0.1:8080"},
        {{"--endpoint=graph=https://graph.example.com/api//"}, "graph", "https://graph.example.com/api"},
        {{"--endpoint", "github-web= https://git.example.com "}, "github-web", "https://git.example.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(run(c.args), app::exitSuccess) << err.str();
        EXPECT_EQ(net::endpointUrl(c.name), c.url);
        net::resetEndpoints();
    }
}

TEST_F(EndpointsTest, AWrongEndpointOptionIsRefusedWithAMessage) {
    struct Case {
        std::string arg;
        std::string message;
    };
    std::vector<Case> cases = {
        {"gitlab=https://gitlab.example.com", "Unknown endpoint \"gitlab\""},
        {"github-api=ftp://files.example.com", "The address of github-api must start with https://"},
        {"github-api", "Write the option as --endpoint NAME=URL."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        err.str("");
        EXPECT_EQ(run({"--endpoint", c.arg}), app::exitRefused);
        EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
        EXPECT_EQ(net::endpointUrl(net::githubApiEndpoint), "https://api.github.com");
    }
}

}  // namespace
