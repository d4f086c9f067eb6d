#include "sources/ics_calendar_source.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "base/clock.h"
#include "base/text.h"
#include "net/http_client.h"

namespace mirelda::sources {

namespace {

constexpr std::string_view noSubject = "(no subject)";

// The link is a secret: a transport or server message that quotes it gets it replaced.
std::string withoutLink(std::string message, const std::vector<std::string>& secrets) {
    for (const auto& secret : secrets) {
        if (secret.size() < 8) {
            continue;
        }
        for (auto at = message.find(secret); at != std::string::npos; at = message.find(secret, at)) {
            message.replace(at, secret.size(), "the calendar link");
            at += std::string_view("the calendar link").size();
        }
    }
    return message;
}

// The parts of the address that identify the calendar: the whole link, and what follows its host.
std::vector<std::string> secretParts(const std::string& icsUrl, const std::string& address) {
    std::vector<std::string> parts{icsUrl, address};
    if (auto scheme = address.find("://"); scheme != std::string::npos) {
        if (auto path = address.find('/', scheme + 3); path != std::string::npos) {
            parts.push_back(address.substr(path));
        }
    }
    std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    return parts;
}

}  // namespace

std::string calendarFeedAddress(std::string_view icsUrl) {
    auto address = base::trim(icsUrl);
    if (base::startsWithNoCase(address, "webcal://")) {
        address = "https://" + address.substr(std::string_view("webcal://").size());
    }
    return address;
}

std::string downloadCalendarFeed(const std::string& address, std::stop_token stop) {
    net::HttpClientOptions options;
    options.headers = {{"Accept", "text/calendar, */*"}};
    options.tries = 2;
    options.timeoutMs = 60000;
    net::HttpClient client(std::move(options));
    return client.get(address, stop).body;
}

store::CollectedEvent meetingEvent(const Occurrence& occurrence, const TicketRefs* refs) {
    auto title = base::trim(occurrence.summary());
    if (title.empty()) {
        title = noSubject;
    }
    nlohmann::json raw = {{"uid", occurrence.uid()}, {"summary", title}, {"location", nullptr}};
    if (!occurrence.location().empty()) {
        raw["location"] = occurrence.location();
    }
    store::CollectedEvent event;
    event.source = "teams";
    event.externalId = occurrence.uid() + "|" + date::format("%Y%m%dT%H%M%S", occurrence.start);
    event.type = "meeting";
    event.occurredAt = occurrence.start;
    event.endedAt = occurrence.end;
    event.ref = refs ? refs->findIn(title) : std::nullopt;
    event.url = teamsJoinUrl(occurrence);
    event.title = std::move(title);
    event.raw = std::move(raw);
    return event;
}

IcsCalendarSource::IcsCalendarSource(std::string icsUrl, std::shared_ptr<const TicketRefs> refs,
                                     FetchFeed fetch, std::string_view timeZone)
    : icsUrl_(std::move(icsUrl)),
      refs_(std::move(refs)),
      fetch_(fetch ? std::move(fetch) : FetchFeed(downloadCalendarFeed)) {
    auto zone = base::trim(timeZone);
    if (base::isValidTimeZone(zone)) {
        floatingZone_ = base::zoneNamed(zone);
    }
}

std::string IcsCalendarSource::note() const {
    std::string note = calendar_ ? skippedNote(calendar_->skipped()) : std::string();
    std::vector<SeriesCut> shownCut;
    if (expanded_ && collectedUntil_) {
        std::copy_if(expanded_->cut.begin(), expanded_->cut.end(), std::back_inserter(shownCut),
                     [&](const SeriesCut& one) { return one.firstLeftOut < *collectedUntil_; });
    }
    auto cut = cutNote(shownCut, floatingZone_);
    if (!note.empty() && !cut.empty()) {
        note += "; ";
    }
    return note + cut;
}

bool IcsCalendarSource::isConfigured() const {
    return !base::isBlank(icsUrl_);
}

const Calendar& IcsCalendarSource::load(std::stop_token stop) {
    if (calendar_) {
        return *calendar_;
    }
    if (!isConfigured()) {
        throw std::runtime_error("No calendar link is set.");
    }
    auto address = calendarFeedAddress(icsUrl_);
    std::string text;
    try {
        text = fetch_(address, stop);
    } catch (const std::exception& failure) {
        auto message = withoutLink(failure.what(), secretParts(icsUrl_, address));
        if (message == failure.what()) {
            throw;
        }
        throw std::runtime_error(message);
    }
    calendar_ = parseCalendar(text, floatingZone_);
    return *calendar_;
}

const std::vector<Occurrence>& IcsCalendarSource::occurrences(Instant until, std::stop_token stop) {
    const auto& calendar = load(stop);
    if (!expanded_ || until > expanded_->until) {
        Instant horizon = std::max(until, base::Clock::now()) + std::chrono::days(1);
        auto expanded = expandCalendar(calendar, horizon, stop);
        Expansion expansion{horizon, std::move(expanded.occurrences), {}, std::move(expanded.cut)};
        for (const auto& occurrence : expansion.occurrences) {
            if (occurrence.end) {
                expansion.longest = std::max(expansion.longest, *occurrence.end - occurrence.start);
            }
        }
        expanded_ = std::move(expansion);
    }
    return expanded_->occurrences;
}

void IcsCalendarSource::collect(Instant start, Instant end, const sources::EventSink& sink,
                                std::stop_token stop) {
    const auto& all = occurrences(end, stop);
    collectedUntil_ = std::max(end, collectedUntil_.value_or(end));
    // Nothing that starts earlier can reach the window; nothing that starts after its end can either.
    auto first = std::lower_bound(all.begin(), all.end(), start - expanded_->longest,
                                  [](const Occurrence& o, Instant at) { return o.start < at; });
    for (auto it = first; it != all.end() && it->start <= end; ++it) {
        if (stop.stop_requested()) {
            return;
        }
        const auto& o = *it;
        bool overlaps = (o.start >= start && o.start < end) ||
                        (o.end && ((*o.end > start && *o.end <= end) || (o.start<start&& * o.end> end)));
        if (!overlaps || !isTeamsMeeting(o) || o.allDay || base::toUpperAscii(o.status()) == "CANCELLED") {
            continue;
        }
        sink(meetingEvent(o, refs_.get()));
    }
}

}  // namespace mirelda::sources
