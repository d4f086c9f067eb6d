/*
 * Learns which scope each ticket belongs to from past code events, then finds a topic for the
 * day's activities. buildScopeIndex runs first and fills three views of the same knowledge: by
 * ticket, by the first words of the ticket's title, and as a list of distinct scopes. TopicFinder
 * then goes from the surest sign to the weakest: the day's own scopes, the ticket's last scope,
 * titles that start alike, and last a scope named in the title.
 */
#include "standup/summary_topics.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "base/text.h"
#include "standup/title_cleaning.h"
#include "standup/unicode_text.h"

namespace mirelda::standup {
namespace {

// The first three words of a cleaned title, lower-cased: titles that start alike are often about
// the same part of the code. None for titles of three words or fewer.
std::optional<std::string> titlePrefix(std::string_view cleanedTitle) {
    auto words = unicode::splitWords(cleanedTitle);
    // A title of three words would be its own prefix, leaving no room for another title to merely
    // start like it.
    if (words.size() <= 3) {
        return std::nullopt;
    }
    return unicode::toLower(std::string(words[0]) + " " + std::string(words[1]) + " " +
                            std::string(words[2]));
}

// `chars` must be the characters of `text` in order, as the search for neighbours is a binary
// search on their byte offsets. Looking for "paie" in "paiement paie", the hit at 0 is refused
// because "m" follows it, and the one at 9 is accepted because the text ends there.
bool containsWord(std::string_view text, const std::vector<unicode::Character>& chars,
                  std::string_view word) {
    if (word.empty()) {
        return false;
    }
    auto charAt = [&](std::size_t offset) {
        return std::lower_bound(
            chars.begin(), chars.end(), offset,
            [](const unicode::Character& c, std::size_t value) { return c.offset < value; });
    };
    for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        auto first = charAt(at);
        auto after = charAt(at + word.size());
        // A byte match that does not begin on a character is no word.
        if (first == chars.end() || first->offset != at) {
            continue;
        }
        bool freeBefore = first == chars.begin() || !unicode::isWordCharacter(std::prev(first)->codePoint);
        bool freeAfter = after == chars.end() || !unicode::isWordCharacter(after->codePoint);
        if (freeBefore && freeAfter) {
            return true;
        }
    }
    return false;
}

// `scopes` must not be empty, since the result is read straight from the largest count; topicOf
// checks this first.
std::string mostFrequent(const std::vector<std::string>& scopes) {
    std::vector<std::pair<std::string, int>> counts;
    for (const auto& scope : scopes) {
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == scope; });
        if (it == counts.end()) {
            counts.emplace_back(scope, 1);
        } else {
            ++it->second;
        }
    }
    // max_element keeps the first of equal counts: ties go to the scope seen first.
    return std::max_element(counts.begin(), counts.end(),
                            [](const auto& a, const auto& b) { return a.second < b.second; })
        ->first;
}

}  // namespace

// A later row replaces the scope of its ticket, so `history` must be in time order. The ticket
// keeps its first place all the same: with rows for A, B and A again, A takes the last scope and
// still comes before B in `refOrder`.
ScopeIndex buildScopeIndex(const std::vector<SummaryHistoryRow>& history,
                           const store::TicketTitleMap& titles) {
    // The history holds every code event of every day: keep views into it and title-case each
    // distinct scope text once.
    std::vector<std::pair<std::string_view, std::string_view>> lastScopeText;
    // Both this map's keys and the pairs above point into `history`, which must stay unchanged
    // until the index has its own copies.
    std::unordered_map<std::string_view, std::size_t> positionOfRef;
    for (const auto& row : history) {
        if (row.ref.empty()) {
            continue;
        }
        if (auto text = scopeTextOf(row.title)) {
            auto [it, fresh] = positionOfRef.try_emplace(row.ref, lastScopeText.size());
            if (fresh) {
                lastScopeText.emplace_back(row.ref, *text);
            } else {
                lastScopeText[it->second].second = *text;
            }
        }
    }
    ScopeIndex index;
    std::unordered_map<std::string_view, std::string> scopeOfText;
    std::set<std::string, std::less<>> distinctScopes;
    index.refOrder.reserve(lastScopeText.size());
    for (const auto& [ref, text] : lastScopeText) {
        auto [it, fresh] = scopeOfText.try_emplace(text);
        if (fresh) {
            it->second = titleCase(unicode::toLower(text));
        }
        index.byRef.emplace(std::string(ref), it->second);
        index.refOrder.emplace_back(ref);
        if (distinctScopes.insert(it->second).second) {
            index.scopes.push_back(it->second);
        }
    }
    // A second pass, as only now is the final scope of each ticket known. A scope is added once
    // per ticket, so a prefix can list the same one several times.
    for (const auto& ref : index.refOrder) {
        auto title = titles.find(ref);
        if (title == titles.end() || !title->second) {
            continue;
        }
        if (auto prefix = titlePrefix(cleanTitle(*title->second))) {
            index.byPrefix[*prefix].push_back(index.byRef.find(ref)->second);
        }
    }
    return index;
}

TopicFinder::TopicFinder(const ScopeIndex& index) : index_(index) {
    // Lower-cases and measures each scope once, rather than again for every title compared. The
    // index itself is kept by reference and must outlive the finder.
    for (const auto& scope : index.scopes) {
        known_.push_back({scope, unicode::toLower(scope), base::codePointCount(scope)});
    }
}

std::optional<std::string> TopicFinder::topicOf(const TicketActivity& a,
                                                std::string_view cleanedTitle) const {
    // What was done that day outranks the history: with scopes Billing, Export, Export the topic
    // is Export, even if the ticket was last filed under Billing.
    if (!a.scopes.empty()) {
        return mostFrequent(a.scopes);
    }
    if (a.ref) {
        if (auto it = index_.byRef.find(*a.ref); it != index_.byRef.end()) {
            return it->second;
        }
    }
    if (auto prefix = titlePrefix(cleanedTitle)) {
        if (auto it = index_.byPrefix.find(*prefix); it != index_.byPrefix.end()) {
            // Titles that start alike settle the topic only when they agree: Billing twice gives
            // Billing, while Billing and Export give nothing and leave the choice to the title's
            // own words.
            std::set<std::string_view> scopes(it->second.begin(), it->second.end());
            if (scopes.size() == 1) {
                return it->second.front();
            }
        }
    }
    // A scope whose name stands as a word in the title: the longest, the first of equal length.
    std::string lowerTitle = unicode::toLower(cleanedTitle);
    std::vector<unicode::Character> chars = unicode::characters(lowerTitle);
    const KnownScope* best = nullptr;
    for (const auto& candidate : known_) {
        // Only a strictly longer scope replaces the best one, which keeps the first of equal
        // length. Comparing lengths first also spares the text search for scopes that could not
        // win.
        if ((!best || candidate.length > best->length) && containsWord(lowerTitle, chars, candidate.lower)) {
            best = &candidate;
        }
    }
    return best ? std::optional(best->scope) : std::nullopt;
}

}  // namespace mirelda::standup
