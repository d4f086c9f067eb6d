#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/day_span.h"

namespace mirelda::store {

enum class OpenWorkList { todo, blockers };

// One open-work line of a copied stand-up, as `standup_open_work` keeps it.
struct KeptOpenWorkLine {
    OpenWorkList list = OpenWorkList::todo;
    // The work item the line stands for, the same from one copy to the next: "ticket:ABC-1",
    // "mr:grp/app!38", "review:grp/app!12".
    std::string item;
    std::optional<std::string> key;  // the line's ticket key
    std::string subject;             // the line without its phrases: "MR !38 Add export"
    std::string text;                // the line as it was copied
    // When the line was first copied, over an unbroken run of copies that all showed it.
    base::Instant since{};

    bool operator==(const KeptOpenWorkLine&) const = default;
};

// One copy of the stand-up (the Copy button, or `mirelda standup --mark`): when, which days it told,
// and the open work it showed.
struct StandupCopy {
    std::int64_t id = 0;
    base::Instant copiedAt{};
    base::DaySpan span{};
    // Whether it showed the open work at all (a past day's stand-up does not): without, there is
    // nothing to compare the next one's with.
    bool openWorkShown = false;
    std::vector<KeptOpenWorkLine> openWork;
};

}  // namespace mirelda::store
