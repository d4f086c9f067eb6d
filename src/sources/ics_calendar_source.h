#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "sources/ics_feed.h"
#include "sources/ics_teams.h"
#include "sources/source.h"
#include "sources/ticket_refs.h"

namespace mirelda::sources {

// The Teams meetings of a calendar that the user published as an iCalendar feed. The feed is
// downloaded once per instance and expanded once per horizon, so a run over many windows costs
// one download.
class IcsCalendarSource final : public sources::Source {
  public:
    // Downloads the feed text from an https:// or http:// address.
    using FetchFeed = std::function<std::string(const std::string& address, std::stop_token stop)>;

    // `icsUrl`: the `teams.ics_url` setting as stored; `refs`: the run's shared ticket-key
    // recogniser (none: no meeting gets a ref). Without `fetch`, the feed is downloaded with
    // `downloadCalendarFeed`. `timeZone`: the `timezone` setting, the zone of the feed's times
    // written without one (UTC when it names no zone).
    IcsCalendarSource(std::string icsUrl, std::shared_ptr<const TicketRefs> refs, FetchFeed fetch = {},
                      std::string_view timeZone = {});

    std::string source() const override { return "teams"; }
    // Yields a `meeting` for each Teams occurrence that overlaps [start, end), neither all-day nor
    // cancelled.
    void collect(Instant start, Instant end, const sources::EventSink& sink, std::stop_token stop) override;
    // The events of the feed left out because they cannot be read, once it is loaded, and the series
    // whose occurrences stop at their limit before the end of the latest window collected.
    std::string note() const override;

    // The parsed feed, downloaded and parsed on first use. A failure keeps nothing, so the next use
    // downloads again.
    const Calendar& load(std::stop_token stop = {});
    // The sorted occurrences up to a horizon at or after `until`.
    const std::vector<Occurrence>& occurrences(Instant until, std::stop_token stop = {});

  private:
    struct Expansion {
        Instant until;
        std::vector<Occurrence> occurrences;
        // No occurrence lasts longer, so a window's search can start this long before it.
        std::chrono::seconds longest{0};
        std::vector<SeriesCut> cut;
    };

    std::string icsUrl_;
    std::shared_ptr<const TicketRefs> refs_;
    FetchFeed fetch_;
    base::Zone floatingZone_ = nullptr;
    std::optional<Calendar> calendar_;
    std::optional<Expansion> expanded_;
    // The latest end of the windows collected: a series cut after it lost nothing they show.
    std::optional<Instant> collectedUntil_;
};

// The address the feed is downloaded from: the link without blanks around it, a leading
// "webcal://" (any case) read as "https://".
std::string calendarFeedAddress(std::string_view icsUrl);

// GET of the feed with the program's HTTP client: two tries, 60 s each, Accept "text/calendar, */*".
std::string downloadCalendarFeed(const std::string& address, std::stop_token stop);

// The feed of the calendar link (`teams.ics_url` as stored), fetched from its calendarFeedAddress with
// `fetch`. The link is a secret that error pages and transport messages may quote, and the excerpt of
// an HttpError is cut where it would hide only part of it: a refusal fails as an HttpError of its
// status and host only ("HTTP 404 from {host}"), and any other failure's message has the link, what
// follows its host and every long piece of that replaced.
std::string fetchCalendarFeed(std::string_view icsUrl, const IcsCalendarSource::FetchFeed& fetch,
                              std::stop_token stop);

// The event that a Teams occurrence yields.
store::CollectedEvent meetingEvent(const Occurrence& occurrence, const TicketRefs* refs);

}  // namespace mirelda::sources
