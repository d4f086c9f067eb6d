/*
 * Connects the manual-entry dialog to the functions that add, update and delete manual events.
 * Adding and updating share one operation and one entry structure, and the presence of `id`
 * decides between them. A refused entry comes back as data, while other exceptions leave the
 * handler and fail the call.
 */
#include "app/pages/manual_dialog.h"

#include "app/manual_entries.h"
#include "app/pages/day_page_controller.h"
#include "app/runtime_context.h"
#include "views/manual_dialog_view.h"

namespace mirelda::app {

namespace {

using app::Json;

// Dates and times stay the texts that were typed: a wrong one is refused later, when the entry is
// added or updated.
ManualEntry readEntry(std::string_view operation, const Json& args) {
    app::Arguments a(operation, args);
    ManualEntry entry{
        .id = a.optionalInteger("id"),
        .kind = a.text("kind"),
        .title = a.text("title"),
        .text = a.optionalText("text"),
        .date = a.text("date"),
        .start = a.text("start"),
        .end = a.optionalText("end"),
    };
    a.finish();
    return entry;
}

}  // namespace

void registerManualEntryOperations(app::Bridge& bridge, const ContextAccess& context) {
    bridge.add("manual.open", [context](const Json& args, std::stop_token) {
        app::Arguments a("manual.open", args);
        auto day = a.optionalText("day");
        a.finish();
        // One zone serves both values, so the proposed start and today cannot disagree about the
        // day.
        auto zone = pageZone(context());
        auto today = base::formatDay(base::Clock::now(), zone);
        return Json{{"form", views::renderManualForm()},
                    {"today", today},
                    {"start", proposedStart(day.value_or(today), zone)}};
    });

    bridge.add("manual.save", [context](const Json& args, std::stop_token) {
        auto entry = readEntry("manual.save", args);
        app::RuntimeContext& ctx = context();
        auto settings = ctx.settings.get();
        try {
            if (entry.id) {
                return Json{{"changed", updateManualEntry(ctx.db, *settings, *entry.id, entry)}};
            }
            return Json{{"id", addManualEntry(ctx.db, *settings, entry)}};
        } catch (const ManualEntryError& refused) {
            // Adding and updating refuse with the same exception, so one list of field and message
            // pairs serves both, and the form gets all the errors at once.
            Json errors = Json::array();
            for (const auto& error : refused.errors()) {
                errors.push_back(Json{{"field", error.field}, {"message", error.message}});
            }
            return Json{{"errors", errors}};
        }
    });

    bridge.add("manual.delete", [context](const Json& args, std::stop_token) {
        app::Arguments a("manual.delete", args);
        auto id = a.integer("id");
        a.finish();
        return Json{{"deleted", deleteManualEntry(context().db, id)}};
    });
}

}  // namespace mirelda::app
