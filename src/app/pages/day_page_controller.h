#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "store/database.h"
#include "store/settings.h"
#include "views/day_page_model.h"
#include "views/day_page_view.h"

namespace mirelda::app {

struct RuntimeContext;

// What one drawing of the day page needs: its model and the job status line of that moment, with
// what it was read under (the database's change stamp, read first, and the settings).
struct DayPageDrawing {
    views::DayPage page;
    std::string jobStatus;
    store::ChangeStamp stamp;
    std::shared_ptr<const store::Settings> settings;
};

// The day page. A page controller offers `load` (reads what the page shows; runs on a worker thread
// and may block on the database) and `render` (turns that model into HTML, pure), and `leave`,
// called when the other page is shown. The page's controls are bound by the page script; what they
// ask of the program goes through the operations of `registerDayPageOperations`.
class DayPageController {
  public:
    explicit DayPageController(RuntimeContext& context) : context_(context) {}

    DayPageDrawing load(const views::DayPageParams& params);
    // The whole page when `firstRows` is 0, else the page as the window draws it first, with that
    // many rows: a long day's later rows then come from renderLaterRows.
    views::DayPageHtml render(const DayPageDrawing& drawing, std::size_t firstRows) const;
    std::string renderLaterRows(const DayPageDrawing& drawing, std::size_t from) const;
    // Whether loading the same page now would draw the same: nothing written to the database since
    // (by any connection or process), the same settings, the same day today and the same job status.
    bool stillCurrent(const DayPageDrawing& drawing) const;
    void leave() {}

  private:
    RuntimeContext& context_;
};

// The zone the pages count days in (store::Settings::zone).
base::Zone pageZone(const RuntimeContext& context);

}  // namespace mirelda::app
