/*
 * Draws the search page in two steps: `load` searches the events, looks up the titles of their
 * tickets and builds the model, and `render` turns that model into the page's text.
 */
#include "app/pages/search_page_controller.h"

#include "app/pages/day_page_controller.h"
#include "app/runtime_context.h"
#include "base/text.h"
#include "store/event_search.h"
#include "store/tickets.h"
#include "views/day_page_model.h"

namespace mirelda::app {

SearchPageDrawing SearchPageController::load(const views::SearchPageParams& params) {
    auto settings = context_.settings.get();
    auto result = store::searchEvents(context_.db, params.text, views::searchRowLimit);
    std::vector<std::string> keys;
    for (const auto& event : result.events) {
        // Events without a ticket are left out of the lookup. A ticket named by several events is
        // listed once for each.
        if (event.ref && !event.ref->empty()) {
            keys.push_back(*event.ref);
        }
    }
    auto tickets = store::ticketTitleMap(context_.db, keys);
    auto zone = settings->zone;
    return SearchPageDrawing{
        .page = views::buildSearchPage(params, result, tickets, views::jiraSite(*settings), zone),
        .jobStatus = jobStatusText(context_)};
}

std::string SearchPageController::render(const SearchPageDrawing& drawing) const {
    return views::renderSearchPage(drawing.page, drawing.jobStatus);
}

}  // namespace mirelda::app
