#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/day_span.h"
#include "base/time.h"

// The options by which a command is given a span of days: `--date DAY`, `--from DAY [--to DAY]`,
// `--week` and, for the commands that remember a last time, `--since-last`. One reader for every
// command that takes them, so that the same words mean the same days everywhere.
namespace mirelda::app {

enum class SinceLastOption { refused, accepted };

class SpanOptions {
  public:
    explicit SpanOptions(SinceLastOption sinceLast = SinceLastOption::refused)
        : sinceLastOption_(sinceLast) {}

    // Reads args[i] when it is one of the span options, advancing i past its value, and says whether
    // it was one. Fails with a UsageError on a second span (--date with --week, say) or an option
    // given twice.
    bool read(const std::vector<std::string>& args, std::size_t& i);

    // No span option at all: the command's own default applies.
    bool empty() const { return kind_ == Kind::none; }
    bool sinceLast() const { return kind_ == Kind::sinceLast; }
    // --date: one day named as such (a range of one day is still a range).
    bool singleDayOption() const { return kind_ == Kind::day; }

    // The days named: `--date DAY` that day alone; `--from DAY` to `--to DAY`, or to today without
    // --to; `--week` Monday of this week to today. None when no option names days (nothing given, or
    // --since-last). DAY is YYYY-MM-DD, today or yesterday, counted in `zone`. Fails with a
    // UsageError for an unreadable day, --to without --from, or --to before --from.
    std::optional<base::DaySpan> namedDays(base::Zone zone, base::Instant now = base::Clock::now()) const;

    // "--date DAY | --from DAY [--to DAY] | --week" (and " | --since-last" when accepted), for the usage
    // texts.
    std::string usage() const;

  private:
    enum class Kind { none, day, range, week, sinceLast };
    void setKind(Kind kind, const std::string& option);

    SinceLastOption sinceLastOption_;
    Kind kind_ = Kind::none;
    std::optional<std::string> first_;
    std::optional<std::string> last_;
};

}  // namespace mirelda::app
