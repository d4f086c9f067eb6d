// Where a drawing of the day page spends its time in the program, step by step, on a database of
// bench/window.sh: the same steps the window's render call goes through, each timed on its own; then
// the stand-up block told over the 7 days ending on the stand-up day, against that day's alone.
//   window_steps DB_PATH ORDINARY_DAY STAND_UP_DAY [repetitions]     (days as yyyy-MM-dd)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/bridge.h"
#include "app/pages/day_page_loader.h"
#include "app/pages/standup_loader.h"
#include "base/clock.h"
#include "base/day_span.h"
#include "base/time.h"
#include "standup/standup.h"
#include "store/database.h"
#include "store/event_store.h"
#include "store/migrations.h"
#include "store/settings.h"
#include "store/sync_states.h"
#include "store/tickets.h"
#include "store/work_items.h"
#include "views/day_page_model.h"
#include "views/day_page_view.h"
#include "views/standup_text.h"
#include "views/timeline.h"

namespace {

using namespace mirelda;
using Clock = std::chrono::steady_clock;

struct Timings {
    std::vector<std::string> order;
    std::map<std::string, std::vector<double>> samples;

    template <typename F>
    auto time(const std::string& step, F&& work) {
        if (!samples.contains(step)) {
            order.push_back(step);
        }
        auto start = Clock::now();
        auto result = work();
        samples[step].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        return result;
    }

    void print(const std::string& title) const {
        std::printf("%s (median ms of %zu)\n", title.c_str(), samples.begin()->second.size());
        for (const auto& step : order) {
            auto values = samples.at(step);
            std::sort(values.begin(), values.end());
            std::printf("  %-34s %8.2f\n", step.c_str(), values[values.size() / 2]);
        }
    }
};

void drawDay(Timings& t, const store::Database& db, const store::Settings& settings, const std::string& day) {
    views::DayPage page = t.time("whole loadDayPage", [&] {
        return app::loadDayPage(db, settings, {.date = day, .month = std::nullopt, .highlighted = false});
    });
    // The same reading again, one step at a time.
    auto zone = settings.zone;
    auto today = base::startOfDay(base::Clock::now(), zone);
    auto date = *base::parseDayParam(day, zone);
    t.time("standUpDay (last event before)",
           [&] { return views::standUpDay(store::lastEventBefore(db, today), today, zone); });
    auto events = t.time("listEvents of the day", [&] {
        return store::listEvents(db, date, views::shiftDay(date, 1, zone), store::EventFilter::all);
    });
    auto rows = t.time("timeline rows + shades", [&] {
        auto built = views::buildRows(events);
        return std::make_pair(views::shadeRows(built), built.size());
    });
    t.time("ticket titles of the day's keys", [&] {
        std::set<std::string, std::less<>> keys;
        for (const auto& event : events) {
            if (event.ref && !event.ref->empty()) {
                keys.insert(*event.ref);
            }
        }
        return store::ticketTitleMap(db, std::vector<std::string>(keys.begin(), keys.end()));
    });
    t.time("sync states", [&] { return store::readSyncStates(db); });
    t.time("month overview", [&] {
        auto local = base::localDate(date, zone);
        return app::loadMonthOverview(db, local.year() / local.month(), zone);
    });
    standup::StandupInput input{.dayLabel = page.dayLabel,
                                .events = page.events,
                                .sources = {},
                                .workItems = {},
                                .openWork = views::openWorkModeOf(page)};
    auto titles = t.time("stand-up: every ticket title", [&] { return store::ticketTitleMap(db); });
    auto history = t.time("stand-up: summary history", [&] { return app::loadSummaryHistory(db); });
    input.sources =
        t.time("stand-up: scope index", [&] { return standup::makeStandupSources(titles, history); });
    if (input.openWork == standup::OpenWorkMode::included) {
        input.workItems = t.time("stand-up: work items", [&] { return store::listWorkItems(db); });
    }
    t.time("stand-up: buildStandup", [&] { return standup::buildStandup(input); });
    auto html = t.time("renderDayPage (HTML)", [&] { return views::renderDayPage(page, ""); });
    t.time("reply JSON (dump)", [&] {
        return app::Json{{"stale", false}, {"html", html}, {"page", "day"}}.dump();
    });
    t.samples["(HTML kB)"].push_back(static_cast<double>(html.size()) / 1000.0);
    if (t.samples["(HTML kB)"].size() == 1) {
        t.order.push_back("(HTML kB)");
        std::printf("%s: %zu events, %zu rows, %zu keys, %zu history keys, %zu titles, open work %s\n",
                    day.c_str(), page.events.size(), rows.second, page.tickets.size(), history.size(),
                    titles.size(),
                    input.openWork == standup::OpenWorkMode::included ? "included" : "left out");
    }
}

// The stand-up block told over the 7 days ending on `lastDay` (the page's "range" span), beside the
// stand-up of that day alone as the floor: the model and the text, then the whole drawing.
void drawWeekStandup(Timings& t, const store::Database& db, const store::Settings& settings,
                     const std::string& lastDay) {
    auto zone = settings.zone;
    auto last = base::localDate(*base::parseDayParam(lastDay, zone), zone);
    std::string first = date::format("%F", base::dayAfter(last, -6));
    views::DayPageParams week{.date = lastDay, .standup = "range", .from = first, .to = lastDay};
    views::DayPageParams day{.date = lastDay, .standup = "day"};
    auto weekPage = app::loadDayPage(db, settings, week);
    auto dayPage = app::loadDayPage(db, settings, day);
    t.time("floor: stand-up of the day", [&] { return app::loadStandupForPage(db, dayPage); });
    auto told =
        t.time("stand-up of 7 days (model + text)", [&] { return app::loadStandupForPage(db, weekPage); });
    // With what the window keeps between drawings (the titles and the history's scopes) read already.
    auto sources = app::loadStandupSources(db);
    auto items = store::listWorkItems(db);
    auto events =
        t.time("  7 days: span events read", [&] { return *app::readStandupSpanEvents(db, weekPage); });
    t.time("  7 days: model + text from values", [&] {
        return views::standupForPage(
            weekPage, {.events = events, .sources = sources, .workItems = items, .previous = std::nullopt},
            base::Clock::now());
    });
    t.time("whole loadDayPage, 7-day stand-up", [&] { return app::loadDayPage(db, settings, week); });
    t.time("renderDayPage, 7-day stand-up", [&] { return views::renderDayPage(weekPage, ""); });
    t.samples["(7-day text kB)"].push_back(static_cast<double>(told.text.size()) / 1000.0);
    if (t.samples["(7-day text kB)"].size() == 1) {
        t.order.push_back("(7-day text kB)");
        std::printf("7-day stand-up %s to %s: %zu day part(s), open work %s\n", first.c_str(),
                    lastDay.c_str(), told.days.size(), told.plan ? "included" : "left out");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: window_steps DB_PATH ORDINARY_DAY STAND_UP_DAY [repetitions]\n";
        return 2;
    }
    int repetitions = argc > 4 ? std::atoi(argv[4]) : 15;
    try {
        Timings start;
        for (int i = 0; i < repetitions; ++i) {
            auto opened = start.time(
                "open database", [&] { return store::openDatabase(argv[1], store::OpenMode::mustExist); });
            start.time("migrations check", [&] {
                store::runMigrations(opened);
                return 0;
            });
            opened.close();
        }
        start.print("start call, without the settings and the keyring");
        auto db = store::openDatabase(argv[1], store::OpenMode::mustExist);
        auto settings = store::parseSettings({{"timezone", "Europe/Paris"}});
        for (const std::string day : {argv[2], argv[3]}) {
            Timings t;
            for (int i = 0; i < repetitions; ++i) {
                drawDay(t, db, settings, day);
            }
            t.print("day page " + day);
        }
        Timings span;
        for (int i = 0; i < repetitions; ++i) {
            drawWeekStandup(span, db, settings, argv[3]);
        }
        span.print("stand-up block over 7 days ending " + std::string(argv[3]));
        auto median = [&](const std::string& step) {
            auto values = span.samples.at(step);
            std::sort(values.begin(), values.end());
            return values[values.size() / 2];
        };
        std::printf("  7-day stand-up / floor: %.2f\n",
                    median("stand-up of 7 days (model + text)") / median("floor: stand-up of the day"));
        db.close();
    } catch (const std::exception& e) {
        std::cerr << "window_steps: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
