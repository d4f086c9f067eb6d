#include "app/startup.h"

#include <iostream>

#include "app/auto_collector.h"
#include "app/other_jobs_watch.h"
#include "app/pages/day_page_controller.h"
#include "app/pages/day_page_operations.h"
#include "app/pages/manual_dialog.h"
#include "app/pages/settings_page.h"
#include "base/errors.h"
#include "base/text.h"
#include "base/time.h"
#include "base/waiting.h"
#include "net/http_transport.h"
#include "store/migrations.h"
#include "store/search_index.h"
#include "store/secret_protection.h"
#include "store/settings.h"
#include "views/page_chrome.h"

namespace mirelda::app {

using base::errorMessage;
using base::startsWithNoCase;

struct Application::Started {
    std::unique_ptr<RuntimeContext> context;
    // After the context, so it stops (and waits for a run in progress) before the context goes.
    std::unique_ptr<AutoCollector> autoCollector;
    std::unique_ptr<app::DayPageController> day;
    std::unique_ptr<app::SettingsPage> settings;
    std::unique_ptr<app::SearchPageController> search;
    std::unique_ptr<Router> router;
    std::function<void()> stopListening;
    // After the context, whose job lock it reads.
    std::unique_ptr<OtherJobsWatch> otherJobs;
    // Last, so it stops (after its current step) before anything it uses goes.
    std::jthread searchIndex;
};

namespace {

// A count or a sequence number from the page: never below zero.
std::uint64_t wholeNumber(std::string_view operation, std::string_view name, std::int64_t value) {
    if (value < 0) {
        throw BridgeRefusal("The argument \"" + std::string(name) + "\" of " + std::string(operation) +
                            " must be a whole number.");
    }
    return static_cast<std::uint64_t>(value);
}

// After an upgrade the search index is filled in the background, a short write transaction at a time;
// the search page says how far it is, and is drawn again once the index is complete.
std::jthread prepareSearchIndex(const RuntimeContext& context) {
    return std::jthread([db = context.db, refresh = context.refreshUnlessEditing](std::stop_token stop) {
        try {
            bool wasComplete = store::searchIndexProgress(db).complete;
            if (store::prepareSearchIndex(db, stop) == store::PrepareEnd::complete && !wasComplete) {
                refresh();
            }
        } catch (const std::exception& e) {
            std::cerr << "Mirelda: the search index could not be prepared now: " << errorMessage(e)
                      << " It goes on at the next start.\n";
        }
    });
}

Json renderReply(RenderResult result) {
    return Json{{"stale", result.stale},
                {"html", std::move(result.html)},
                {"page", result.page},
                {"laterRows", result.laterRows},
                {"drawnAhead", result.drawnAhead}};
}

}  // namespace

void checkOpenableUrl(const std::string& url) {
    if (startsWithNoCase(url, "http://") || startsWithNoCase(url, "https://")) {
        return;
    }
    if (startsWithNoCase(url, "mailto:") || startsWithNoCase(url, "tel:")) {
        // A query makes the mail program do more than address a message: "?attach=" and its
        // variants attach a local file, "?body=" writes on the user's behalf. Pages only link to an
        // address.
        if (url.find('?') != std::string::npos) {
            throw std::runtime_error("Mail and phone links can be opened only without ?-fields.");
        }
        return;
    }
    throw std::runtime_error("Only web, mail and phone addresses can be opened.");
}

void checkRevealableItem(const std::vector<std::string>& paths) {
    auto database = store::databaseFilePath();
    if (paths.size() != 1 || !database || paths.front() != database->string()) {
        throw BridgeRefusal("Only the database file mirelda.db can be shown in the file manager.");
    }
}

Application::Application(HostServices host, StartupOptions options)
    : host_(std::move(host)), options_(options) {
    registerOperations();
    if (options_.automation) {
        registerTestOperations();
    }
}

Application::~Application() {
    if (preparing_.joinable()) {
        preparing_.join();
    }
    if (started_ && started_->stopListening) {
        started_->stopListening();
    }
}

void Application::start() {
    std::lock_guard lock(mutex_);
    if (started_) {
        started_->router->resetSequence();
        return;
    }
    net::installDefaultTransport();
    store::Database db = store::openDatabase();
    store::runMigrations(db);
    // The stamp first: settings saved by another process while they are read show as a change.
    store::SettingsStamp settingsStamp = store::settingsStamp(db);
    store::SettingsMap settings = store::loadSettings(db);

    auto started = std::make_unique<Started>();
    started->context.reset(new RuntimeContext{
        .db = db,
        .settings = SettingsHolder(settings, std::move(settingsStamp)),
        .jobs = JobLock(jobLockBeside(db.path())),
        .refresh = [push = host_.push] { push("refresh", Json::object()); },
        .settingsSaved = [] {},
        .autoCollect = {},
        .push = host_.push,
        // The page alone knows whether a dialog is open.
        .refreshUnlessEditing =
            [push = host_.push] {
                push("refresh", Json{{"unlessEditing", true}});
            },
    });
    RuntimeContext& context = *started->context;
    started->autoCollector = std::make_unique<AutoCollector>(context);
    AutoCollector& autoCollector = *started->autoCollector;
    context.settingsSaved = [&autoCollector] {
        try {
            autoCollector.schedule();
        } catch (const std::exception& e) {
            std::cerr << "Mirelda: the automatic collection could not be planned: " << errorMessage(e)
                      << "\n";
        }
    };
    context.autoCollect.describe = [&autoCollector] { return autoCollector.describe(); };
    started->stopListening = context.jobs.onChange([&context, push = host_.push](const auto&) {
        push("jobStatus", Json{{"text", jobStatusText(context)}});
    });
    // Another program's job (cron's collection) shows in the status line too, and once it ends the page
    // is drawn again with what it wrote.
    started->otherJobs = std::make_unique<OtherJobsWatch>(
        context.jobs, [&context, push = host_.push](const std::optional<std::string>& otherJob) {
            push("jobStatus", Json{{"text", jobStatusText(context)}});
            if (!otherJob) {
                context.refreshUnlessEditing();
            }
        });
    started->day = std::make_unique<app::DayPageController>(context);
    started->settings = std::make_unique<app::SettingsPage>(context);
    started->router = std::make_unique<Router>(*started->day, *started->settings);
    started->search = std::make_unique<app::SearchPageController>(context);
    started->router->setSearchPage(*started->search);
    if (options_.automation) {
        started->router->setBeforeLoad([this](const Route& route) {
            std::int64_t delayMs = 0;
            {
                std::lock_guard delays(delaysMutex_);
                auto it = routeDelaysMs_.find(route.page == Page::settings ? "/settings" : "/");
                if (it != routeDelaysMs_.end()) {
                    delayMs = it->second;
                }
            }
            base::pause(std::chrono::milliseconds(delayMs));
        });
    }
    started_ = std::move(started);
    jobs_ = &started_->context->jobs;
}

void Application::prepare() {
    preparing_ = std::jthread([this] {
        try {
            start();
            started().day->load(views::DayPageParams{});
        } catch (...) {
            // The page's own "start" tries again and says what failed.
        }
    });
}

Application::Started& Application::started() {
    std::lock_guard lock(mutex_);
    if (!started_) {
        throw std::runtime_error("Mirelda has not started.");
    }
    return *started_;
}

RuntimeContext& Application::context() {
    return *started().context;
}

std::optional<std::string> Application::closeQuestion() const {
    const JobLock* jobs = jobs_;
    auto job = jobs ? jobs->busyHere() : std::nullopt;
    return job ? std::optional(jobCloseQuestion(*job)) : std::nullopt;
}

void Application::registerOperations() {
    bridge_.add("start", [this](const Json& args, std::stop_token) {
        Arguments a("start", args);
        // The page may ask for its first drawing with the start (as "render" would with sequence 1), to
        // have it before the window paints anything.
        std::optional<std::string> fragment = a.optionalText("fragment");
        std::optional<std::int64_t> firstRows = a.optionalInteger("firstRows");
        a.finish();
        if (fragment.has_value() != firstRows.has_value()) {
            throw BridgeRefusal("The arguments \"fragment\" and \"firstRows\" of start go together.");
        }
        std::uint64_t rows = firstRows ? wholeNumber("start", "firstRows", *firstRows) : 0;
        try {
            start();
        } catch (...) {
            std::cerr << "Mirelda could not start: " << errorMessage(std::current_exception()) << "\n";
            throw;
        }
        if (!fragment) {
            return Json::object();
        }
        return Json{{"firstPage", renderReply(started().router->render(*fragment, 1, rows))}};
    });
    bridge_.add("render", [this](const Json& args, std::stop_token) {
        Arguments a("render", args);
        std::string fragment = a.text("fragment");
        std::int64_t sequence = a.integer("sequence");
        // The window draws as many rows of a long day as fill it first (0: all) and asks for the rest
        // once they are painted.
        std::int64_t firstRows = a.integer("firstRows");
        // The page it holds for this fragment, drawn ahead (drawAhead's token).
        std::optional<std::int64_t> drawnAhead = a.optionalInteger("drawnAhead");
        a.finish();
        std::uint64_t ordinal = wholeNumber("render", "sequence", sequence);
        std::uint64_t rows = wholeNumber("render", "firstRows", firstRows);
        std::uint64_t token = drawnAhead ? wholeNumber("render", "drawnAhead", *drawnAhead) : 0;
        return renderReply(started().router->render(fragment, ordinal, rows, token));
    });
    bridge_.add("drawAhead", [this](const Json& args, std::stop_token) {
        Arguments a("drawAhead", args);
        std::string fragment = a.text("fragment");
        std::int64_t firstRows = a.integer("firstRows");
        a.finish();
        auto drawn = started().router->drawAhead(fragment, wholeNumber("drawAhead", "firstRows", firstRows));
        if (drawn.token == 0) {
            return Json(nullptr);
        }
        return Json{{"token", drawn.token}, {"html", std::move(drawn.html)}, {"laterRows", drawn.laterRows}};
    });
    bridge_.add("laterRows", [this](const Json& args, std::stop_token) {
        Arguments a("laterRows", args);
        std::int64_t sequence = a.integer("sequence");
        a.finish();
        auto rows = started().router->laterRows(wholeNumber("laterRows", "sequence", sequence));
        return rows ? Json(std::move(*rows)) : Json(nullptr);
    });
    bridge_.add("copyRich", [this](const Json& args, std::stop_token) {
        Arguments a("copyRich", args);
        std::string text = a.text("text");
        std::string html = a.text("html");
        a.finish();
        if (!host_.copyRich) {
            throw base::UsageError("This window cannot put rich text on the clipboard.");
        }
        host_.copyRich(text, html);
        return Json::object();
    });
    bridge_.add("openUrl", [this](const Json& args, std::stop_token) {
        Arguments a("openUrl", args);
        std::string url = a.text("url");
        a.finish();
        checkOpenableUrl(url);
        if (options_.automation) {
            // Tests check what would have opened; a test machine has no browser to start.
            std::lock_guard lock(openedMutex_);
            openedUrls_.push_back(url);
        } else {
            host_.openUrl(url);
        }
        return Json::object();
    });
    bridge_.add("revealItem", [this](const Json& args, std::stop_token) {
        Arguments a("revealItem", args);
        std::vector<std::string> paths = a.texts("paths");
        a.finish();
        checkRevealableItem(paths);
        revealItem(paths.front());
        return Json::object();
    });
    bridge_.add("databaseFilePath", [](const Json& args, std::stop_token) {
        Arguments("databaseFilePath", args).finish();
        auto path = store::databaseFilePath();
        return path ? Json(path->string()) : Json(nullptr);
    });
    // The page reports its first drawing; the start-up benchmark reads this line. Work that can
    // follow the first page goes here.
    bridge_.add("pageShown", [this](const Json& args, std::stop_token) {
        Arguments("pageShown", args).finish();
        if (!firstPageReported_.exchange(true)) {
            std::cerr << "Mirelda: first page drawn.\n";
            // Asking the Secret Service can take a while when it starts on demand; the first page
            // does not wait for it. The pages say it where secrets show; the console keeps a trace
            // of why collections fail.
            if (auto keyring = store::unavailableSecretKeyMessage()) {
                std::cerr << "Mirelda: secrets can be neither sealed nor unsealed now. " << *keyring << "\n";
            }
            auto& running = started();
            running.searchIndex = prepareSearchIndex(*running.context);
        }
        return Json::object();
    });
    bridge_.add("scheduleAutoCollect", [this](const Json& args, std::stop_token) {
        Arguments("scheduleAutoCollect", args).finish();
        started().autoCollector->schedule();
        return Json::object();
    });
    app::registerDayPageOperations(
        bridge_, [this]() -> RuntimeContext& { return context(); }, host_.push);
    app::registerManualEntryOperations(bridge_, [this]() -> RuntimeContext& { return context(); });
    app::registerSettingsPageOperations(
        bridge_, [this]() -> SettingsPage& { return *started().settings; },
        [this](const std::filesystem::path& item) { revealItem(item); });
}

void Application::revealItem(const std::filesystem::path& item) {
    if (options_.automation) {
        // As for links: tests check what would have been shown, without starting a file manager.
        std::lock_guard lock(openedMutex_);
        revealedItems_.push_back(item.string());
        return;
    }
    host_.revealItem(item);
}

void Application::registerTestOperations() {
    // Holds the job lock for a while, as a long collection would.
    bridge_.add("test.holdJob", [this](const Json& args, std::stop_token stop) {
        Arguments a("test.holdJob", args);
        std::string name = a.text("name");
        std::int64_t ms = a.integer("ms");
        a.finish();
        context().jobs.run(name, [&] { base::pause(std::chrono::milliseconds(ms), stop); });
        return Json::object();
    });
    bridge_.add("test.openedUrls", [this](const Json& args, std::stop_token) {
        Arguments("test.openedUrls", args).finish();
        std::lock_guard lock(openedMutex_);
        return Json(openedUrls_);
    });
    bridge_.add("test.revealedItems", [this](const Json& args, std::stop_token) {
        Arguments("test.revealedItems", args).finish();
        std::lock_guard lock(openedMutex_);
        return Json(revealedItems_);
    });
    // Makes every load of a route ("/" or "/settings") wait, to race renders.
    bridge_.add("test.delayRoute", [this](const Json& args, std::stop_token) {
        Arguments a("test.delayRoute", args);
        std::string route = a.text("route");
        std::int64_t ms = a.integer("ms");
        a.finish();
        std::lock_guard lock(delaysMutex_);
        routeDelaysMs_[route] = ms;
        return Json::object();
    });
}

}  // namespace mirelda::app
