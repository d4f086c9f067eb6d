#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "standup/daily_summary.h"
#include "store/event.h"

// The meetings and notes of the stand-up: a meeting is written with its duration, a note becomes a
// line of its own under "Notes".
namespace mirelda::standup {

// "daily", "standup" or "stand-up" as a whole word, in any case: the stand-up itself is not news.
bool isStandUpMeeting(std::string_view title);

// "Sprint review (1h30)", and for a call entered by hand " — " and what was noted of it. Empty
// when the meeting has neither title nor duration.
std::string meetingText(const store::Event& meeting);

// "Title : what was noted", under the note's ticket key; none when the note says nothing.
std::optional<SummaryLine> noteLine(const store::Event& note);

}  // namespace mirelda::standup
