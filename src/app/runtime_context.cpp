/*
 * Sends notices to the page, words the job status line and runs the backfill under the job lock,
 * all through the shared context.
 */
#include "app/runtime_context.h"

namespace mirelda::app {

void showNotice(const RuntimeContext& context, const std::string& text, bool information) {
    context.push("notice", Json{{"text", text}, {"information", information}});
}

std::string jobStatusText(const RuntimeContext& context) {
    if (auto job = context.jobs.busy()) {
        std::string text = *job;
        // Only an ASCII lower-case first letter is raised, so "backfill" gives "Backfill
        // running…".
        if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') {
            text[0] = static_cast<char>(text[0] - 'a' + 'A');
        }
        return text + " running\u2026";
    }
    return context.autoCollect.describe();
}

bool runBackfillJob(RuntimeContext& context, const collect::BackfillArgs& args, collect::RunLog& log,
                    std::stop_token stopRequest, std::stop_token abort) {
    // Holding this snapshot until the run returns keeps `*settings` valid when a save replaces the
    // map meanwhile.
    auto settings = context.settings.get();
    return context.jobs.run("backfill", [&] {
        return collect::runBackfill(context.db, *settings, args, log, stopRequest, abort);
    });
}

}  // namespace mirelda::app
