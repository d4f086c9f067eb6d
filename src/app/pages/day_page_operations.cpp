#include "app/pages/day_page_operations.h"

#include <charconv>

#include "app/pages/day_page_controller.h"
#include "app/runtime_context.h"
#include "base/errors.h"
#include "base/text.h"
#include "collect/collection_estimate.h"
#include "collect/collection_run.h"
#include "collect/run_log.h"
#include "store/event_store.h"
#include "views/collect_dialog.h"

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
        if (error != std::errc() || end != text.data() + text.size() || id <= 0) {
            throw app::BridgeRefusal("The argument \"ids\" of setHighlighted must list event ids.");
        }
        ids.push_back(id);
    }
    return ids;
}

std::string todayIn(const app::RuntimeContext& context) {
    auto zone = pageZone(context);
    return base::formatDay(base::Clock::now(), zone);
}

struct PickedDays {
    std::string from;
    std::string to;
};

PickedDays readDays(std::string_view operation, const Json& args) {
    app::Arguments a(operation, args);
    PickedDays days{.from = a.text("from"), .to = a.optionalText("to").value_or("")};
    a.finish();
    return days;
}

}  // namespace

void registerDayPageOperations(app::Bridge& bridge, const ContextAccess& context, app::PagePush push) {
    bridge.add("setHighlighted", [context](const Json& args, std::stop_token) {
        app::Arguments a("setHighlighted", args);
        auto ids = eventIds(a.texts("ids"));
        bool on = a.flag("on");
        a.finish();
        return Json{{"changed", store::setHighlighted(context().db, ids, on)}};
    });

    bridge.add("collect.open", [context](const Json& args, std::stop_token) {
        app::Arguments("collect.open", args).finish();
        return Json{{"today", todayIn(context())}, {"form", renderCollectForm()}};
    });

    bridge.add("collect.check", [context](const Json& args, std::stop_token) {
        auto days = readDays("collect.check", args);
        app::RuntimeContext& ctx = context();
        auto messages = checkCollectDays(days.from, days.to, todayIn(ctx));
        // Days long enough to ask first come with their estimate.
        std::optional<collect::CollectionEstimate> estimate;
        if (messages.empty()) {
            auto picked = collectDays(days.from, days.to);
            estimate = collect::estimateCollection(
                *currentSettings(ctx), {.date = picked.date, .from = picked.from, .to = picked.to},
                base::Clock::now());
        }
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
        collect::RunLog log([&push](const collect::LogLine& line) {
            push("collectLog", Json{{"text", line.text}});
        });
        auto settings = currentSettings(ctx);
        bool succeeded = ctx.jobs.run(
            "collection", [&] { return collect::runCollection(ctx.db, *settings, request, log, stop); });
        auto output = log.text();
        return Json{{"output", output.empty() ? "Done." : output}, {"failed", !succeeded}};
    });
}

}  // namespace mirelda::app
