/*
 * Turns meeting and note events into the text of the stand-up. White space in titles and free text
 * is collapsed first, so each stays on one line, and parts that are missing are left out together
 * with their separators.
 */
#include "standup/summary_meetings.h"

#include <chrono>

#include "base/text.h"
#include "standup/unicode_text.h"

namespace mirelda::standup {
namespace {

using store::Event;

// What was noted of a call or in a note is cut to this many characters.
constexpr std::size_t freeTextLimit = 160;

// Starts with a space so that it can follow the title directly: 45 minutes give " (45 min)", 65
// give " (1h05)", 120 give " (2h)". Empty without an end, or when the end is less than a minute
// after the start.
std::string meetingDuration(const Event& e) {
    if (!e.endedAt) {
        return {};
    }
    auto minutes = std::chrono::duration_cast<std::chrono::minutes>(*e.endedAt - e.occurredAt).count();
    if (minutes <= 0) {
        return {};
    }
    if (minutes < 60) {
        return " (" + std::to_string(minutes) + " min)";
    }
    std::string out = " (" + std::to_string(minutes / 60) + "h";
    if (auto rest = minutes % 60; rest != 0) {
        out += (rest < 10 ? "0" : "") + std::to_string(rest);
    }
    return out + ")";
}

std::string freeText(const std::optional<std::string>& detail) {
    return detail ? unicode::cutText(unicode::collapseWhiteSpace(*detail), freeTextLimit) : std::string();
}

}  // namespace

// Tries each position that starts a word, so "Team Daily" matches and "dailymotion" does not.
bool isStandUpMeeting(std::string_view title) {
    std::string lower = base::toLowerAscii(title);
    for (std::size_t i = 0; i < lower.size(); ++i) {
        if (i > 0 && unicode::isAsciiWordCharacter(static_cast<unsigned char>(lower[i - 1]))) {
            continue;
        }
        for (std::string_view word : {"daily", "standup", "stand-up"}) {
            if (lower.compare(i, word.size(), word) == 0 &&
                (i + word.size() == lower.size() ||
                 !unicode::isAsciiWordCharacter(static_cast<unsigned char>(lower[i + word.size()])))) {
                return true;
            }
        }
    }
    return false;
}

std::string meetingText(const Event& meeting) {
    std::string text = unicode::collapseWhiteSpace(meeting.title) + meetingDuration(meeting);
    if (meeting.source == "manual") {
        if (std::string detail = freeText(meeting.detail); !detail.empty()) {
            text += " — " + detail;
        }
    }
    // Without a title the duration's leading space would open the text; trimming leaves "(45
    // min)".
    return std::string(unicode::trimWhiteSpace(text));
}

std::optional<SummaryLine> noteLine(const Event& note) {
    std::string title = unicode::collapseWhiteSpace(note.title);
    std::string detail = freeText(note.detail);
    std::string text = title.empty() ? detail : detail.empty() ? title : title + " : " + detail;
    std::optional<std::string> key = note.ref && !note.ref->empty() ? note.ref : std::nullopt;
    // A note with a ticket key but no words still makes a line, as the key alone says something.
    if (text.empty() && !key) {
        return std::nullopt;
    }
    return SummaryLine{.key = key, .text = text, .keys = {}};
}

}  // namespace mirelda::standup
