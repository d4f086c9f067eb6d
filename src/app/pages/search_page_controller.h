#pragma once

#include <string>

#include "views/search_page.h"

namespace mirelda::app {

struct RuntimeContext;

// What one drawing of the search page needs: its model and the job status line of that moment.
struct SearchPageDrawing {
    views::SearchPage page;
    std::string jobStatus;
};

// The search page "#/search?q=…": every event of the history that holds the words typed, newest
// first. Like the day page, `load` reads (on a worker thread) and `render` is pure.
class SearchPageController {
  public:
    explicit SearchPageController(RuntimeContext& context) : context_(context) {}

    SearchPageDrawing load(const views::SearchPageParams& params);
    std::string render(const SearchPageDrawing& drawing) const;

  private:
    RuntimeContext& context_;
};

}  // namespace mirelda::app
