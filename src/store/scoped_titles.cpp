#include "store/scoped_titles.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The scope index only keeps, per ticket key, the scope of the key's latest scoped title, placed
// where the key first had a scoped title. So instead of every code event of every day, this reads
// two rows per key through the history index of the migrations: the first and the latest event
// whose title may carry a scope. "type(scope): …" needs a "(", something, a ")" and then a ":", which
// a GLOB can tell; the rare title that passes it without being a scope ("Fix (again): crash") sends
// its key to a full read of that key's candidates, so the result is always exact.
namespace mirelda::store {

namespace {

// The rows the history index holds. SQLite only uses a partial index for a query whose WHERE
// contains the index's own terms, so this must stay word for word the index's WHERE. The index is
// named too: without statistics (the program never runs ANALYZE) the planner would rather walk the
// source index and sort, hundreds of times slower.
constexpr std::string_view historyIndex = "events INDEXED BY events_summary_history_index";
constexpr std::string_view candidates =
    "source IN ('gitlab', 'github') AND ref IS NOT NULL AND title GLOB '*(?*)*:*'";

constexpr char separator = '\x1f';
// Keys read in full per statement.
constexpr std::size_t keysPerRead = 400;

struct Position {
    std::string occurredAt;
    std::int64_t id = 0;

    // The order of "ORDER BY occurred_at, id": text compared byte by byte, then the id.
    bool operator<(const Position& other) const {
        return occurredAt != other.occurredAt ? occurredAt < other.occurredAt : id < other.id;
    }
};

struct KeyScope {
    std::string ref;
    Position first;     // the key's first event with a scoped title
    std::string title;  // the key's latest scoped title
};

struct FirstCandidate {
    std::string ref;
    Position position;
    std::string title;
};

// "ref US occurred_at US id US title", as the skip-scan writes a key's first candidate. Ticket keys
// and database times hold no unit separator; the title, last, may.
std::optional<FirstCandidate> splitFirst(const std::string& text) {
    auto a = text.find(separator);
    auto b = a == std::string::npos ? std::string::npos : text.find(separator, a + 1);
    auto c = b == std::string::npos ? std::string::npos : text.find(separator, b + 1);
    if (c == std::string::npos) {
        return std::nullopt;
    }
    return FirstCandidate{
        .ref = text.substr(0, a),
        .position = {text.substr(a + 1, b - a - 1), std::stoll(text.substr(b + 1, c - b - 1))},
        .title = text.substr(c + 1)};
}

// Every candidate of these keys in time order; keeps the keys that really have a scoped title.
void readKeysInFull(const Database& db, const std::vector<std::string>& keys, const ScopeTest& hasScope,
                    std::vector<KeyScope>& found) {
    for (std::size_t start = 0; start < keys.size(); start += keysPerRead) {
        std::string marks;
        Params params;
        for (std::size_t i = start; i < std::min(keys.size(), start + keysPerRead); ++i) {
            marks += marks.empty() ? "?" : ", ?";
            params.emplace_back(keys[i]);
        }
        std::map<std::string, KeyScope> byKey;
        for (const auto& row : db.select("SELECT ref, occurred_at, id, title FROM " +
                                             std::string(historyIndex) + " WHERE " + std::string(candidates) +
                                             " AND ref IN (" + marks + ") ORDER BY ref, occurred_at, id",
                                         params)) {
            auto title = textOf(row.at(3)).value_or("");
            if (!hasScope(title)) {
                continue;
            }
            auto ref = textOf(row.at(0)).value_or("");
            auto [it, fresh] = byKey.try_emplace(ref);
            if (fresh) {
                it->second.ref = ref;
                it->second.first = {textOf(row.at(1)).value_or(""), integerOf(row.at(2)).value_or(0)};
            }
            it->second.title = std::move(title);
        }
        for (auto& [ref, scope] : byKey) {
            found.push_back(std::move(scope));
        }
    }
}

}  // namespace

std::string scopedTitlesQuery() {
    const std::string where(candidates);
    const std::string from(historyIndex);
    const std::string firstOfNextKey =
        "(SELECT ref || char(31) || occurred_at || char(31) || id || char(31) || title FROM " + from +
        " WHERE " + where + " AND ref > {after} ORDER BY ref, occurred_at, id LIMIT 1)";
    const std::string keyOf = "substr(keys.head, 1, instr(keys.head, char(31)) - 1)";
    // A skip-scan of the index: one seek lands on the next key's first candidate, a second on its
    // latest, so the cost follows the number of tickets, not of events. Keys are never empty here:
    // the day summary has no use for an empty one.
    auto next = [&](const std::string& after) {
        std::string sql = firstOfNextKey;
        sql.replace(sql.find("{after}"), 7, after);
        return sql;
    };
    return "WITH RECURSIVE keys(head) AS (SELECT " + next("''") + " UNION ALL SELECT " + next(keyOf) +
           " FROM keys WHERE keys.head IS NOT NULL) "
           "SELECT head, (SELECT title FROM " +
           from + " WHERE " + where + " AND ref = " + keyOf +
           " ORDER BY occurred_at DESC, id DESC LIMIT 1) AS latest "
           "FROM keys WHERE head IS NOT NULL";
}

std::vector<ScopedTitle> readScopedTitles(const Database& db, const ScopeTest& hasScope) {
    std::vector<KeyScope> found;
    std::vector<std::string> readInFull;
    for (const auto& row : db.select(scopedTitlesQuery())) {
        auto first = splitFirst(textOf(row.at(0)).value_or(""));
        auto latest = textOf(row.at(1)).value_or("");
        if (!first) {
            continue;
        }
        auto& [ref, position, title] = *first;
        if (hasScope(title) && hasScope(latest)) {
            found.push_back(
                {.ref = std::move(ref), .first = std::move(position), .title = std::move(latest)});
        } else {
            readInFull.push_back(std::move(ref));
        }
    }
    readKeysInFull(db, readInFull, hasScope, found);

    std::sort(found.begin(), found.end(),
              [](const KeyScope& a, const KeyScope& b) { return a.first < b.first; });
    std::vector<ScopedTitle> titles;
    titles.reserve(found.size());
    for (auto& key : found) {
        titles.push_back({std::move(key.ref), std::move(key.title)});
    }
    return titles;
}

}  // namespace mirelda::store
