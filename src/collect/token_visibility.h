#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"

// What a token that connects still cannot see, where the service tells it: the connection test adds
// one sentence per gap, each with its fix, so a stand-up does not silently miss a private repository.
// Each check sends a few read-only requests after the connection itself went through; an answer that
// tells nothing (an older server, a route it does not have) adds nothing.
namespace mirelda::collect {

// GitHub: a classic token without the repo scope (X-OAuth-Scopes), and the organisations the user
// belongs to whose private activity the token cannot read: those whose SAML single sign-on it is not
// authorised for (X-GitHub-SSO), and those whose events a fine-grained token has no permission for
// (X-Accepted-GitHub-Permissions).
std::vector<std::string> githubVisibilityGaps(const net::HttpClient& client, const std::string& username,
                                              std::stop_token stop);

// GitLab: a token without the scopes the collection reads with (read_api, read_user), from
// /personal_access_tokens/self.
std::vector<std::string> gitlabVisibilityGaps(const net::HttpClient& client, std::stop_token stop);

// Jira: the projects of jira.project_keys the account cannot browse, asked of the site's REST API at
// `apiPath` ("/rest/api/3" on Cloud, "/rest/api/2" on Data Center).
std::vector<std::string> jiraVisibilityGaps(const net::HttpClient& client, std::string_view apiPath,
                                            const std::vector<std::string>& projectKeys,
                                            std::stop_token stop);

// The connection's success text followed by the gaps, each a sentence of its own.
std::string withVisibilityGaps(std::string connected, const std::vector<std::string>& gaps);

}  // namespace mirelda::collect
