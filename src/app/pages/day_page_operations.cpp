/*
 * Binds the names that the day page and its collect dialog call to the store, the stand-up and the
 * collection code. Each handler reads its arguments and closes them with `finish`, and only then
 * asks `context` for the runtime context, at the time of the call. Arguments the page should never
 * send end in a BridgeRefusal, while what a user can mistype ends in a UsageError or comes back as
 * messages. A collection takes two calls, a check that may return an estimate to confirm and then
 * the run, which repeats the check.
 */
#include "app/pages/day_page_operations.h"

#include <charconv>

#include "app/pages/day_page_controller.h"
#include "app/pages/standup_loader.h"
#include "app/runtime_context.h"
#include "base/errors.h"
#include "base/text.h"
#include "base/time.h"
#include "collect/collection_estimate.h"
#include "collect/collection_run.h"
#include "collect/run_log.h"
#include "store/event_store.h"
#include "store/time_corrections.h"
#include "views/collect_dialog.h"
#include "views/time_block.h"

namespace mirelda::app {

using views::checkCollectDays;
using views::collectDays;
using views::collectingText;
using views::renderCollectForm;

namespace {

using app::Json;

// Row ids travel as the texts the page read from its check boxes.
std::vector<std::int64_t> eventIds(const std::vector<std::string>& texts) {
    std::vector<std::int64_t> ids;
    ids.reserve(texts.size());
    for (const auto& text : texts) {
        std::int64_t id = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
        // "12" passes. "12a" stops before its end, "" and " 12" do not parse, a number too large
        // for 64 bits gives a range error, and "0" or "-3" parse but are no row ids. One bad text
        // refuses the whole list, so no event changes for a list that is partly wrong.
        if (error != std::errc() || end != text.data() + text.size() || id <= 0) {
            throw app::BridgeRefusal("The argument \"ids\" of setHighlighted must list event ids.");
        }
        ids.push_back(id);
    }
    return ids;
}

// Today follows the page's zone, which near midnight can be another day than the machine's.
std::string todayIn(const app::RuntimeContext& context) {
    auto zone = pageZone(context);
    return base::formatDay(base::Clock::now(), zone);
}

// The days as typed, not checked yet. `to` is empty when the page sent none, and the check and the
// run both pass that empty text on.
struct PickedDays {
    std::string from;
    std::string to;
};

// Shared by the check and the run, so that both read the same arguments in the same way.
PickedDays readDays(std::string_view operation, const Json& args) {
    app::Arguments a(operation, args);
    PickedDays days{.from = a.text("from"), .to = a.optionalText("to").value_or("")};
    a.finish();
    return days;
}

// A day as the page writes it, "yyyy-MM-dd"; anything else is the page's fault.
date::year_month_day shownDay(std::string_view operation, std::string_view name, const std::string& text) {
    // The same zone must serve both conversions: "2024-03-05" becomes midnight UTC and comes back
    // as 5 March, whereas reading that instant in a zone behind UTC would give 4 March.
    auto start = base::parseDayParam(text, base::utcZone());
    if (!start) {
        throw app::BridgeRefusal("The argument \"" + std::string(name) + "\" of " + std::string(operation) +
                                 " must be a day written YYYY-MM-DD.");
    }
    return base::localDate(*start, base::utcZone());
}

}  // namespace

// The handlers copy `context` and `push`, since they run long after these parameters are gone.
void registerDayPageOperations(app::Bridge& bridge, const ContextAccess& context, app::PagePush push) {
    bridge.add("setHighlighted", [context](const Json& args, std::stop_token) {
        app::Arguments a("setHighlighted", args);
        auto ids = eventIds(a.texts("ids"));
        bool on = a.flag("on");
        a.finish();
        return Json{{"changed", store::setHighlighted(context().db, ids, on)}};
    });

    // A line's time typed on the "Temps" block: stored in place of the estimate, or taken away when empty.
    bridge.add("time.correct", [context](const Json& args, std::stop_token) {
        app::Arguments a("time.correct", args);
        auto day = a.text("day");
        // Trimmed before the checks, so a name made of spaces counts as empty and the spaces
        // around a name do not count in its length.
        auto ticket = std::string(base::trimView(a.text("ticket")));
        auto time = a.text("time");
        a.finish();
        // Parsed only to check it: the text itself is what gets stored.
        if (!base::parseDayParam(day, pageZone(context()))) {
            throw app::BridgeRefusal("The argument \"day\" of time.correct must be a day (yyyy-MM-dd).");
        }
        if (ticket.empty()) {
            throw base::UsageError("Name the ticket or the line to give a time to.");
        }
        if (ticket.size() > store::maxCorrectionTicketLength) {
            throw base::UsageError("The name of a line is at most " +
                                   std::to_string(store::maxCorrectionTicketLength) + " characters.");
        }
        // Stays empty for a blank time only, which takes the correction away. A text that cannot
        // be read must throw here, or it would silently remove the stored time.
        std::optional<std::int64_t> minutes;
        if (!base::isBlank(time)) {
            minutes = views::parseTimeText(time);
            if (!minutes) {
                throw base::UsageError(std::string(views::timeTextMessage));
            }
        }
        store::setTimeCorrection(context().db, day, ticket, minutes);
        return Json::object();
    });

    bridge.add("standup.copied", [context](const Json& args, std::stop_token) {
        app::Arguments a("standup.copied", args);
        ShownSpan shown{.days = {shownDay("standup.copied", "from", a.text("from")),
                                 shownDay("standup.copied", "to", a.text("to"))},
                        .after = std::nullopt,
                        .onlyHighlighted = a.flag("highlighted")};
        // Without `after` the moment stays unset. An unreadable one is turned into a refusal,
        // because the page sends it and no user types it.
        if (auto after = a.optionalText("after")) {
            try {
                shown.after = base::fromDbTime(*after);
            } catch (const base::UnreadableDate&) {
                throw app::BridgeRefusal("The argument \"after\" of standup.copied must be a time.");
            }
        }
        a.finish();
        // Equal days pass: they are a span of one day.
        if (shown.days.last < shown.days.first) {
            throw app::BridgeRefusal("The days of standup.copied run backwards.");
        }
        app::RuntimeContext& ctx = context();
        auto copy = markShownStandupCopied(ctx.db, *currentSettings(ctx), shown);
        return Json{{"copiedAt", base::toDbTime(copy.copiedAt)}};
    });

    bridge.add("collect.open", [context](const Json& args, std::stop_token) {
        app::Arguments("collect.open", args).finish();
        return Json{{"today", todayIn(context())}, {"form", renderCollectForm()}};
    });

    // Refused days come back as `messages` and not as an error, so the dialog can show them while
    // the user is still choosing.
    bridge.add("collect.check", [context](const Json& args, std::stop_token) {
        auto days = readDays("collect.check", args);
        app::RuntimeContext& ctx = context();
        auto messages = checkCollectDays(days.from, days.to, todayIn(ctx));
        // Days long enough to ask first come with their estimate.
        std::optional<collect::CollectionEstimate> estimate;
        // Only days that passed the check are turned into a request and estimated.
        if (messages.empty()) {
            auto picked = collectDays(days.from, days.to);
            estimate = collect::estimateCollection(
                *currentSettings(ctx), {.date = picked.date, .from = picked.from, .to = picked.to},
                base::Clock::now());
        }
        // The estimate is empty for refused days and may be empty for others, so it is tested
        // before it is read. Its text is sent only when the page has to ask.
        const bool confirm = estimate && collect::needsConfirmation(*estimate);
        return Json{{"messages", messages},
                    {"collecting", collectingText(days.from, days.to)},
                    {"confirm", confirm},
                    {"estimate", confirm ? collect::estimateText(*estimate) : std::string()}};
    });

    bridge.add("collect.run", [context, push](const Json& args, std::stop_token stop) {
        auto days = readDays("collect.run", args);
        app::RuntimeContext& ctx = context();
        // The dialog checked the days already; the operation refuses on its own what the dialog
        // would, whoever calls it.
        if (auto messages = checkCollectDays(days.from, days.to, todayIn(ctx)); !messages.empty()) {
            throw base::UsageError(base::join(messages, "\n"));
        }
        auto picked = collectDays(days.from, days.to);
        collect::CollectionArgs request{.date = picked.date, .from = picked.from, .to = picked.to};
        // The log may hold `push` by reference because it lives no longer than this call, which
        // waits for the job to end.
        collect::RunLog log([&push](const collect::LogLine& line) {
            push("collectLog", Json{{"text", line.text}});
        });
        // Kept in a local for the whole run, so the job reads one set of settings from start to
        // end.
        auto settings = currentSettings(ctx);
        bool succeeded = ctx.jobs.run(
            "collection", [&] { return collect::runCollection(ctx.db, *settings, request, log, stop); });
        auto output = log.text();
        // A collection that fails still returns its output with `failed` set. Only exceptions fail
        // the call itself.
        return Json{{"output", output.empty() ? "Done." : output}, {"failed", !succeeded}};
    });
}

}  // namespace mirelda::app
