/*
 * Gathers span options one argument at a time and turns them into calendar days later. The caller
 * offers each argument to read(), which records the kind of span and the day texts unparsed. Once
 * all are read, namedDays() parses the texts and checks --to against --from, so those two may come
 * in either order.
 */
#include "app/span_options.h"

#include "app/command_line.h"
#include "base/errors.h"

namespace mirelda::app {

using base::UsageError;

std::string SpanOptions::usage() const {
    std::string text = "--date DAY | --from DAY [--to DAY] | --week";
    if (sinceLastOption_ == SinceLastOption::accepted) {
        text += " | --since-last";
    }
    return text;
}

void SpanOptions::setKind(Kind kind, const std::string& option) {
    // Tested before the general conflict, so that a repeated --date is reported as given twice,
    // not as a clash of options.
    if (kind_ == kind) {
        throw UsageError("The option " + option + " is given twice.");
    }
    if (kind_ != Kind::none) {
        throw UsageError(sinceLastOption_ == SinceLastOption::accepted
                             ? "Give only one of --date, --from, --week and --since-last."
                             : "Give only one of --date, --from and --week.");
    }
    kind_ = kind;
}

bool SpanOptions::read(const std::vector<std::string>& args, std::size_t& i) {
    if (auto day = optionValue(args, i, "--date")) {
        setKind(Kind::day, "--date");
        first_ = *day;
    } else if (auto from = optionValue(args, i, "--from")) {
        setKind(Kind::range, "--from");
        first_ = *from;
    } else if (auto to = optionValue(args, i, "--to")) {
        if (last_) {
            throw UsageError("The option --to is given twice.");
        }
        last_ = *to;
    } else if (args[i] == "--week") {
        setKind(Kind::week, "--week");
    } else if (args[i] == "--since-last" && sinceLastOption_ == SinceLastOption::accepted) {
        setKind(Kind::sinceLast, "--since-last");
    } else {
        // A refused --since-last ends here too, left to the caller like any other argument.
        return false;
    }
    return true;
}

std::optional<base::DaySpan> SpanOptions::namedDays(base::Zone zone, base::Instant now) const {
    if (last_ && kind_ != Kind::range) {
        throw UsageError("The option --to ends a span that --from starts: give --from DAY too.");
    }
    auto today = base::localDate(now, zone);
    // One zone serves both steps: reading the text as an instant in one zone and dating it in
    // another could shift the day.
    auto dayOf = [zone](const std::string& text) {
        return base::localDate(base::parseDay(text, zone), zone);
    };
    switch (kind_) {
        case Kind::day:
            // first_ is set here: read() fills it whenever the kind becomes day or range.
            return base::DaySpan::oneDay(dayOf(*first_));
        case Kind::range: {
            auto first = dayOf(*first_);
            // A start in the future must not give a reversed span: with today the 10th, --from the
            // 12th alone means the 12th to the 12th.
            auto last = last_ ? dayOf(*last_) : std::max(first, today);
            if (last < first) {
                throw UsageError("The day --to (" + base::formatDay(base::startOfDay(last, zone), zone) +
                                 ") is before --from (" +
                                 base::formatDay(base::startOfDay(first, zone), zone) + ").");
            }
            return base::DaySpan{first, last};
        }
        case Kind::week:
            return base::DaySpan::weekHolding(today).endingNoLaterThan(today);
        case Kind::none:
        case Kind::sinceLast:
            break;
    }
    return std::nullopt;
}

}  // namespace mirelda::app
