#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/bridge.h"
#include "app/router.h"
#include "app/runtime_context.h"

namespace mirelda::app {

// What the window offers the program. A host fills these in; each may be called from any thread.
struct HostServices {
    // Opens an http, https, mailto or tel address outside the program; throws with a message.
    std::function<void(const std::string& url)> openUrl;
    // Shows the item selected in the system's file manager; throws with a message.
    std::function<void(const std::filesystem::path& item)> revealItem;
    // Sends an event to the page.
    PagePush push;
    // Puts the text and its HTML form on the system clipboard as one copy; throws with a message. Empty
    // when the host has no clipboard of its own: the page's copy command then puts the text alone.
    std::function<void(const std::string& text, const std::string& html)> copyRich = {};
};

struct StartupOptions {
    // Adds the operations end-to-end tests drive the program with (never present otherwise).
    bool automation = false;
};

// Refuses an address the opener must not hand to the system: only http, https, mailto and tel, in any
// letter case, are opened, and mailto and tel only without a query. Throws with the message shown to
// the user.
void checkOpenableUrl(const std::string& url);
// Refuses what the page asks to show in the file manager unless it is exactly the program's database
// file: a page has no reason to point the file manager anywhere else.
void checkRevealableItem(const std::vector<std::string>& paths);

// The program inside the window: runs start-up, then owns the runtime context, the page controllers
// and the router for as long as the window lives, and answers the page's calls through its bridge.
//
// Operations of the page: "start" (with {fragment, firstRows}, it answers the first page too),
// "render" {fragment, sequence, firstRows, drawnAhead?}, "drawAhead" {fragment, firstRows}, "laterRows"
// {sequence}, "openUrl" {url}, "copyRich" {text, html}, "revealItem" {paths} (mirelda.db only),
// "databaseFilePath",
// "scheduleAutoCollect", "pageShown"; under automation also "test.*".
class Application {
  public:
    Application(HostServices host, StartupOptions options);
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;
    ~Application();

    Bridge& bridge() { return bridge_; }

    // The program's part of start-up, in order: install the HTTP transport, open mirelda.db
    // (creating it when missing), bring its schema up to date, load the settings, build the runtime
    // context, the page controllers and the router. Throws with the failure; nothing is kept then.
    // Calling it again once started (a reloaded page) only restarts the page's render numbering.
    void start();

    // Runs start-up and reads what the first page shows (filling the day page's caches) on a thread of
    // its own, while the window opens: the page's first calls then find them done, or wait for them.
    // A failure is left for the page's own "start" to report.
    void prepare();

    // The runtime context; throws "Mirelda has not started." before `start` succeeded.
    RuntimeContext& context();

    // What to ask before the window closes: the question naming the job this program runs (closing
    // stops it after its current step); none when no job runs here, also before start-up has finished.
    std::optional<std::string> closeQuestion() const;

  private:
    struct Started;
    Started& started();
    void registerOperations();
    void registerTestOperations();
    // Shows the item in the file manager; under automation only records it.
    void revealItem(const std::filesystem::path& item);

    HostServices host_;
    StartupOptions options_;
    std::mutex mutex_;
    std::unique_ptr<Started> started_;
    // The context's JobLock once start-up is done: the window asks it on closing without waiting for
    // start-up, which holds `mutex_` throughout.
    std::atomic<const JobLock*> jobs_ = nullptr;
    std::atomic<bool> firstPageReported_ = false;
    // Automation only: what the opener was asked to open, instead of opening it.
    std::mutex openedMutex_;
    std::vector<std::string> openedUrls_;
    std::vector<std::string> revealedItems_;
    std::mutex delaysMutex_;
    std::map<std::string, std::int64_t, std::less<>> routeDelaysMs_;
    // Last: its destructor waits for the calls still running, which may use the members above.
    Bridge bridge_;
    std::jthread preparing_;
};

}  // namespace mirelda::app
