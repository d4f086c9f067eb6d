/*
 * Loads the day page, turns it into HTML and tells whether an earlier drawing still holds. Loading
 * bundles the model with the settings, change stamp and job status it was read under, and the
 * later check compares that bundle with the present state. Rendering works from the bundle alone,
 * so the first rows and the later ones come from the same data.
 */
#include "app/pages/day_page_controller.h"

#include "app/pages/day_page_loader.h"
#include "app/runtime_context.h"
#include "base/clock.h"
#include "base/time.h"
#include "views/day_page_view.h"
#include "views/page_chrome.h"

namespace mirelda::app {

base::Zone pageZone(const RuntimeContext& context) {
    return context.settings.get()->zone;
}

DayPageDrawing DayPageController::load(const views::DayPageParams& params) {
    // One snapshot for the whole drawing: a save meanwhile shows at the next one.
    auto settings = context_.settings.get();
    // The stamp comes first: a write that lands while the page is read shows as a change.
    store::ChangeStamp stamp = context_.db.changeStamp();
    DayPageDrawing drawing{.page = loadDayPage(context_.db, *settings, params, &context_.dayPageCaches),
                           .jobStatus = jobStatusText(context_),
                           .stamp = stamp,
                           .settings = settings};
    drawing.page.sourceConfigured = store::anySourceConfigured(*settings);
    return drawing;
}

// Settings are compared by pointer, so a replaced object counts as a change even with equal
// values. The drawing shares ownership of its settings, so their address cannot be reused by newer
// ones meanwhile. The start of today is compared too, because passing midnight changes the page
// without any write.
bool DayPageController::stillCurrent(const DayPageDrawing& drawing) const {
    return context_.settings.get() == drawing.settings && context_.db.changeStamp() == drawing.stamp &&
           base::startOfDay(base::Clock::now(), drawing.page.zone) == drawing.page.today &&
           jobStatusText(context_) == drawing.jobStatus;
}

views::DayPageHtml DayPageController::render(const DayPageDrawing& drawing, std::size_t firstRows) const {
    if (firstRows > 0) {
        return views::renderDayPageFirst(drawing.page, drawing.jobStatus, firstRows);
    }
    return {.html = views::renderDayPage(drawing.page, drawing.jobStatus), .laterRows = false};
}

std::string DayPageController::renderLaterRows(const DayPageDrawing& drawing, std::size_t from) const {
    return views::renderLaterRows(drawing.page, from);
}

}  // namespace mirelda::app
