/*
 * Finds out what a working token or account still cannot see, and words each gap as advice
 * appended to the success text of a connection test. The checks send small extra requests and read
 * the status and headers, because here a refusal is information and not an error. Whatever cannot
 * be determined is left out rather than reported as a gap.
 */
#include "collect/token_visibility.h"

#include <algorithm>
#include <optional>

#include "base/json_access.h"
#include "base/text.h"

namespace mirelda::collect {

namespace {

using nlohmann::json;

// The answer of a check, a refusal included: a refusal is what tells a gap. A network failure or a
// time-out ends the check with nothing to add; the connection itself went through.
std::optional<net::HttpResponse> answerOf(const net::HttpClient& client, const std::string& path,
                                          const net::Query& query, std::stop_token stop) {
    // Callers see three cases: a good response, a refused one, or none. A refusal is turned back
    // into a response whether or not the client throws on it.
    try {
        return client.get(path, query, stop);
    } catch (const net::HttpError& refused) {
        return refused.response();
    } catch (const net::NetworkError&) {
        return std::nullopt;
    }
}

// A header's parameter, as GitHub writes them: "required; url=https://…" gives "https://…" for "url".
std::string headerParameter(std::string_view header, std::string_view name) {
    // Walks the pieces between semicolons. For "required; url=abc" and "url", the first piece
    // "required" does not match, the second is trimmed to "url=abc" and gives "abc". The last
    // piece has no semicolon, so end becomes the header's size and the next start lies past it,
    // which ends the loop.
    std::size_t from = 0;
    while (from <= header.size()) {
        auto end = std::min(header.find(';', from), header.size());
        auto piece = base::trim(header.substr(from, end - from));
        if (piece.starts_with(std::string(name) + "=")) {
            return piece.substr(name.size() + 1);
        }
        from = end + 1;
    }
    return {};
}

bool hasHeader(const net::HttpResponse& response, std::string_view name) {
    // Header names are compared without regard to case, as HTTP defines them.
    return std::ranges::any_of(response.headers, [&](const auto& header) {
        return base::toLowerAscii(header.first) == base::toLowerAscii(name);
    });
}

// A classic token names its scopes in every answer; without "repo" GitHub leaves out whatever
// happened in private repositories.
std::optional<std::string> classicScopeGap(const net::HttpResponse& answer) {
    // Presence is tested apart from the value: no header means the token is not a classic one and
    // nothing can be said, while a header that is there but empty means a classic token without
    // scopes, which is a gap.
    if (!hasHeader(answer, "X-OAuth-Scopes")) {
        return std::nullopt;
    }
    std::string scopes = answer.header("X-OAuth-Scopes");
    std::size_t from = 0;
    while (from <= scopes.size()) {
        auto end = std::min(scopes.find(',', from), scopes.size());
        // The whole trimmed item must equal "repo": in "read:user, public_repo" no item does, so
        // the gap is reported.
        if (base::trim(std::string_view(scopes).substr(from, end - from)) == "repo") {
            return std::nullopt;
        }
        from = end + 1;
    }
    return "The token lacks the repo scope, so your activity in private repositories is missing: create a "
           "classic token with repo, or a fine-grained one, and save it in github.token.";
}

// Asked of this many organisations at most: one request each.
constexpr std::size_t checkedOrganisations = 20;

}  // namespace

std::vector<std::string> githubVisibilityGaps(const net::HttpClient& client, const std::string& username,
                                              std::stop_token stop) {
    std::vector<std::string> gaps;
    auto orgs = answerOf(client, "/user/orgs", {{"per_page", 100}}, stop);
    if (!orgs) {
        return gaps;
    }
    // Checked before the status, because a refused answer can still carry the scopes header.
    if (auto scope = classicScopeGap(*orgs)) {
        gaps.push_back(*scope);
    }
    if (!orgs->ok()) {
        return gaps;
    }
    // Organisations with single sign-on the token is not authorised for are left out of the list,
    // and only counted in the header, by id.
    auto sso = orgs->header("X-GitHub-SSO");
    if (base::trim(sso).starts_with("partial-results")) {
        auto ids = headerParameter(sso, "organizations");
        // The ids are separated by commas, so their number is the commas plus one: "12,34,56" has
        // two commas and stands for three organisations.
        gaps.push_back(
            "The token is not authorised for the single sign-on of " +
            std::to_string(std::ranges::count(ids, ',') + 1) + " organisation(s) (id " + ids +
            "), so their private activity is missing: on GitHub, open Settings, Developer settings, "
            "Personal access tokens, and choose Configure SSO, then Authorize, beside this token.");
    }
    json list = orgs->json();
    if (!list.is_array()) {
        return gaps;
    }
    std::size_t asked = 0;
    for (const auto& org : list) {
        auto login = base::textAt(org, {"login"});
        if (!login || login->empty() || asked++ == checkedOrganisations) {
            continue;
        }
        auto events = answerOf(
            client, "/users/" + base::percentEncode(username) + "/events/orgs/" + base::percentEncode(*login),
            {{"per_page", 1}}, stop);
        // Only the status matters, hence the single event requested. No answer proves nothing, and
        // a good one means there is no gap for this organisation.
        if (!events || events->ok()) {
            continue;
        }
        auto required = events->header("X-GitHub-SSO");
        auto permissions = base::trim(events->header("X-Accepted-GitHub-Permissions"));
        // The headers tell which remedy applies, and single sign-on is looked at first. A refusal
        // that carries neither hint is passed over, as there is no advice to give.
        if (base::trim(required).starts_with("required")) {
            auto url = headerParameter(required, "url");
            gaps.push_back("The token cannot read the private activity of " + *login +
                           ", which uses single sign-on: authorise it for " + *login +
                           (url.empty() ? " on the token's page on GitHub." : " at " + url + "."));
        } else if (!permissions.empty()) {
            gaps.push_back("The token cannot read the private activity of " + *login +
                           ": give it the permission GitHub asks for (" + permissions +
                           ") on the token's page on GitHub.");
        }
    }
    return gaps;
}

std::vector<std::string> gitlabVisibilityGaps(const net::HttpClient& client, std::stop_token stop) {
    std::vector<std::string> gaps;
    auto token = answerOf(client, "/personal_access_tokens/self", {}, stop);
    // A GitLab that does not answer this question, or refuses it, leaves the scopes unknown, so no
    // gap is claimed.
    if (!token || !token->ok()) {
        return gaps;
    }
    const json answer = token->json();
    const json& scopes = base::arrayAt(answer, {"scopes"});
    auto has = [&](std::string_view scope) {
        return std::any_of(scopes.begin(), scopes.end(),
                           [&](const json& s) { return s.is_string() && s.get<std::string>() == scope; });
    };
    // An empty or missing list says nothing about the scopes; without this return both messages
    // below would be added.
    if (scopes.empty()) {
        return gaps;
    }
    // Either scope is enough, since api includes what read_api allows.
    if (!has("api") && !has("read_api")) {
        gaps.push_back(
            "The token lacks the read_api scope, so GitLab refuses its events and merge requests: "
            "create a token with read_api and save it in gitlab.token.");
    }
    // Narrower than the test above, so this message never comes alone: a token with only read_user
    // gets the first one, a token with only read_repository gets both.
    if (!has("api") && !has("read_api") && !has("read_user")) {
        gaps.push_back(
            "The token lacks the read_user scope, so GitLab does not say who it belongs to: create a "
            "token with read_user and read_api and save it in gitlab.token.");
    }
    return gaps;
}

std::vector<std::string> jiraVisibilityGaps(const net::HttpClient& client, std::string_view apiPath,
                                            const std::vector<std::string>& projectKeys,
                                            std::stop_token stop) {
    std::vector<std::string> hidden;
    // Sends one request for each configured key; without keys nothing is sent and no gap is
    // reported.
    for (const auto& key : projectKeys) {
        auto project =
            answerOf(client, std::string(apiPath) + "/project/" + base::percentEncode(key), {}, stop);
        // Jira answers 404 for a project the account may not browse as for one that does not exist.
        if (project && (project->status == 404 || project->status == 403)) {
            hidden.push_back(key);
        }
    }
    if (hidden.empty()) {
        return {};
    }
    // All hidden projects share one message: OPS and WEB give "The account cannot browse OPS,
    // WEB".
    return {"The account cannot browse " + base::join(hidden, ", ") +
            ", so their tickets are missing: ask a Jira administrator for the Browse projects permission, or "
            "remove them from jira.project_keys."};
}

// Each gap is added after a space as its own sentence, so the text passed in should already end
// with a full stop. Without gaps it comes back unchanged.
std::string withVisibilityGaps(std::string connected, const std::vector<std::string>& gaps) {
    for (const auto& gap : gaps) {
        connected += " " + gap;
    }
    return connected;
}

}  // namespace mirelda::collect
