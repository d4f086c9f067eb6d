#include "support/github_answers.h"

#include <nlohmann/json.hpp>

#include <chrono>

#include "base/time.h"

namespace mirelda::testing::github {

Reply commitSearch(const RecordedRequest& request, int perDay, int minutesApart,
                   const std::function<std::string(int)>& message) {
    std::string q = request.param("q").value_or("");
    // 12 is the length of "author-date:". Everything after it is taken as the span, so this term
    // has to come last in the query.
    auto range = q.substr(q.find("author-date:") + 12);
    auto from = base::parseInstant(range.substr(0, range.find("..")));
    auto to = base::parseInstant(range.substr(range.find("..") + 2));
    int page = std::stoi(request.param("page").value_or("1"));
    nlohmann::json items = nlohmann::json::array();
    // Counts commits across all the days, and one outside the span still takes a number. With 100
    // a day, page 2 holds numbers 100 to 199, the second day's.
    int index = 0;
    for (auto day = base::startOfDay(from, base::utcZone()); day <= to; day += std::chrono::days(1)) {
        for (int n = 0; n < perDay; ++n, ++index) {
            auto at = day + std::chrono::minutes(minutesApart * n);
            if (at < from || at > to || index < (page - 1) * 100 || index >= page * 100) {
                continue;
            }
            // Made of the day and the number within it alone, so a commit keeps its sha whatever
            // span or page finds it.
            std::string sha = "c" + base::formatDay(day, base::utcZone()) + "-" + std::to_string(n);
            items.push_back(
                {{"sha", sha},
                 {"html_url", "https://github.example/o/app/commit/" + sha},
                 {"repository", {{"full_name", "o/app"}}},
                 {"commit",
                  {{"message", message(n)},
                   {"author", {{"date", base::formatLocal(at, base::utcZone(), "%Y-%m-%dT%H:%M:%SZ")}}}}}});
        }
    }
    return Reply::json({{"items", items}});
}

std::vector<std::string> collectDaysArgs(const std::filesystem::path& config, const std::string& githubUrl,
                                         const std::string& firstDay, int days) {
    // Both ends are collected, hence one less: 7 days from 2025-01-01 end on 2025-01-07.
    auto last = base::fromDbTime(firstDay + " 00:00:00") + std::chrono::days(days - 1);
    return {"--config-dir",
            config.string(),
            "--endpoint",
            "github-api=" + githubUrl,
            "collect",
            "--from",
            firstDay,
            "--to",
            base::formatDay(last, base::utcZone())};
}

Reply enterprise(Reply reply) {
    return std::move(reply).with("X-GitHub-Enterprise-Version", "enterprise-server@3.14.2");
}

}  // namespace mirelda::testing::github
