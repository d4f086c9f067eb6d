/*
 * Recognises Teams meetings in the free text of a calendar occurrence and cuts the join link out
 * of it. Both public functions join description and location into one text and scan it byte by
 * byte. hasAt is the shared comparison; joinLinkAt uses it to check scheme, host and path in turn,
 * then uses whiteSpaceAt to find where the link ends.
 */
#include "sources/ics_teams.h"

namespace mirelda::sources {

namespace {

// Only the text is folded, and only its ASCII letters, so lowerWord must already be lower case: a
// word holding a capital would never match.
bool hasAt(std::string_view text, std::size_t at, std::string_view lowerWord) {
    if (at + lowerWord.size() > text.size()) {
        return false;
    }
    for (std::size_t i = 0; i < lowerWord.size(); ++i) {
        char c = text[at + i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != lowerWord[i]) {
            return false;
        }
    }
    return true;
}

bool containsNoCase(std::string_view text, std::string_view lowerWord) {
    for (std::size_t at = 0; at + lowerWord.size() <= text.size(); ++at) {
        if (hasAt(text, at, lowerWord)) {
            return true;
        }
    }
    return false;
}

// The length in bytes of the white-space character at `at` (ASCII and the Unicode spaces a web
// page may hold), or 0.
std::size_t whiteSpaceAt(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char c = byte(at);
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
        return 1;
    }
    if (c == 0xC2 && at + 1 < text.size() && (byte(at + 1) == 0xA0 || byte(at + 1) == 0x85)) {
        return 2;
    }
    if (at + 2 >= text.size()) {
        return 0;
    }
    // Decodes a three-byte UTF-8 sequence: E2 80 83 gives 0x2000 | 0 | 3 = 0x2003, a space. The
    // value means something only for a lead byte of E0 to EF, which the next test checks.
    unsigned code = ((c & 0x0Fu) << 12) | ((byte(at + 1) & 0x3Fu) << 6) | (byte(at + 2) & 0x3Fu);
    if ((c & 0xF0u) != 0xE0u) {
        return 0;
    }
    bool space = code == 0x1680 || (code >= 0x2000 && code <= 0x200A) || code == 0x2028 || code == 0x2029 ||
                 code == 0x202F || code == 0x205F || code == 0x3000 || code == 0xFEFF;
    return space ? 3 : 0;
}

// The length of a join link starting at `at`, or 0.
std::size_t joinLinkAt(std::string_view text, std::size_t at) {
    static constexpr std::string_view scheme = "https://";
    if (!hasAt(text, at, scheme)) {
        return 0;
    }
    std::size_t pos = at + scheme.size();
    bool hostFound = false;
    // The slash is part of the match, so a longer host name that merely begins with one of the two
    // is refused.
    for (auto host : {teamsWorkHost, teamsPersonalHost}) {
        if (hasAt(text, pos, host) && hasAt(text, pos + host.size(), "/")) {
            pos += host.size() + 1;
            hostFound = true;
            break;
        }
    }
    if (!hostFound) {
        return 0;
    }
    bool pathFound = false;
    for (std::string_view path : {"l/meetup-join/", "meet/"}) {
        if (hasAt(text, pos, path)) {
            pos += path.size();
            pathFound = true;
            break;
        }
    }
    if (!pathFound) {
        return 0;
    }
    std::size_t end = pos;
    while (end < text.size() && whiteSpaceAt(text, end) == 0 && text[end] != '<' && text[end] != '>' &&
           text[end] != '"' && text[end] != '\\') {
        ++end;
    }
    // A prefix with nothing after it gives 0. For the personal host with "meet/" and "123", pos is
    // 8 + 14 + 1 + 5 = 28 and end is 31, so the length is 31.
    return end > pos ? end - at : 0;
}

}  // namespace

bool isTeamsMeeting(const Occurrence& occurrence) {
    std::string text = occurrence.location() + " " + occurrence.description();
    return containsNoCase(text, "microsoft teams") ||
           containsNoCase(text, std::string(teamsWorkHost) + "/l/meetup-join") ||
           containsNoCase(text, std::string(teamsPersonalHost) + "/meet");
}

std::optional<std::string> teamsJoinUrl(const Occurrence& occurrence) {
    // The space ends a link that closes the description, so that the location is not read as part
    // of it.
    std::string text = occurrence.description() + " " + occurrence.location();
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (auto length = joinLinkAt(text, at)) {
            return text.substr(at, length);
        }
    }
    return std::nullopt;
}

}  // namespace mirelda::sources
