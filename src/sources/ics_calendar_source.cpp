/*
 * Turns a published iCalendar feed into meeting events, one time window after another. collect()
 * takes the sorted list from occurrences(), which in turn takes the parsed feed from load(); both
 * keep their result in the instance, so later windows reuse the download and, up to the horizon
 * already reached, the expansion. note() reads the same kept state and therefore speaks only of
 * what earlier calls have loaded and collected. The calendar link counts as a secret, so failures
 * of the download pass through fetchCalendarFeed(), which removes it from their messages.
 */
#include "sources/ics_calendar_source.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "base/clock.h"
#include "base/text.h"
#include "net/http_client.h"
#include "net/http_service.h"

namespace mirelda::sources {

namespace {

constexpr std::string_view noSubject = "(no subject)";

// One text that identifies the calendar, and what a message shows in its place.
struct SecretPart {
    std::string text;
    std::string_view replacement;
};

constexpr std::string_view linkReplacement = "the calendar link";
constexpr std::string_view pieceReplacement = "[hidden]";
// The secret pieces of a published calendar's path (a mailbox id, a token) are long; shorter ones
// ("owa", "calendar.ics") identify nothing and stay readable.
constexpr std::size_t longPiece = 16;

// The link is a secret: a transport or server message that quotes it gets it replaced.
std::string withoutLink(std::string message, const std::vector<SecretPart>& parts) {
    for (const auto& part : parts) {
        // The search goes on behind the inserted text, so a replacement is not scanned again for
        // the same part and the loop ends.
        for (auto at = message.find(part.text); at != std::string::npos;
             at = message.find(part.text, at + part.replacement.size())) {
            message.replace(at, part.text.size(), part.replacement);
        }
    }
    return message;
}

// The texts that identify the calendar, longest first: the link as saved and as requested, what
// follows its host, and every long piece of that (between "/", "?", "&", "=", ";", "#" and "@"),
// each also percent-decoded.
std::vector<SecretPart> secretParts(const std::string& icsUrl, const std::string& address) {
    std::vector<SecretPart> parts;
    auto add = [&parts](const std::string& text, std::string_view replacement) {
        for (auto form : {text, base::formDecode(text)}) {
            // Both the written and the decoded form are kept if they have at least 8 characters. A
            // shorter one, such as a path of just "/", would match all over an ordinary message
            // and make it unreadable.
            if (form.size() >= 8) {
                parts.push_back({std::move(form), replacement});
            }
        }
    };
    add(base::trim(icsUrl), linkReplacement);
    add(address, linkReplacement);
    if (auto scheme = address.find("://"); scheme != std::string::npos) {
        // Starting 3 characters further skips the "://" itself, whose slashes would otherwise be
        // taken for the start of the path.
        if (auto path = address.find_first_of("/?#", scheme + 3); path != std::string::npos) {
            add(address.substr(path), linkReplacement);
            std::size_t start = path;
            // `start` stands on a separator and `end` on the next one or on the end of the text.
            // In "/owa/x?k=1" the pieces are "owa", "x", "k" and "1", all under 16 characters and
            // so not added.
            while (start < address.size()) {
                auto end = std::min(address.find_first_of("/?&=;#@", start + 1), address.size());
                auto piece = address.substr(start + 1, end - start - 1);
                if (piece.size() >= longPiece) {
                    add(piece, pieceReplacement);
                }
                start = end;
            }
        }
    }
    std::stable_sort(parts.begin(), parts.end(),
                     [](const auto& a, const auto& b) { return a.text.size() > b.text.size(); });
    return parts;
}

// A refusal's status and host only: the page may quote the requested path, and its address is the
// link itself.
net::HttpResponse statusOnly(const net::HttpResponse& refused) {
    auto scheme = refused.url.substr(0, refused.url.find("://"));
    return net::HttpResponse{.status = refused.status,
                             .headers = {},
                             .body = {},
                             .url = scheme + "://" + net::hostOf(refused.url) + "/"};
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

std::string fetchCalendarFeed(std::string_view icsUrl, const IcsCalendarSource::FetchFeed& fetch,
                              std::stop_token stop) {
    auto address = calendarFeedAddress(icsUrl);
    try {
        return fetch(address, stop);
    } catch (const net::HttpError& refused) {
        // The new error is built from the reduced response alone, so neither the body nor the
        // headers nor the path of the refused request reach the caller.
        throw net::HttpError(statusOnly(refused.response()));
    } catch (const std::exception& failure) {
        auto message = withoutLink(failure.what(), secretParts(std::string(icsUrl), address));
        // A message that quotes nothing secret is rethrown as it is, which keeps the exception's
        // own type for callers that tell failures apart. Once text had to be replaced, the type is
        // lost and a plain runtime_error carries the new message.
        if (message == failure.what()) {
            throw;
        }
        throw std::runtime_error(message);
    }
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
    // The start is part of the id because all occurrences of a series share one UID: a start of 4
    // March 2024, 09:00 UTC gives "uid|20240304T090000". An occurrence that is moved to another
    // time therefore gets another id.
    event.externalId = occurrence.uid() + "|" + date::format("%Y%m%dT%H%M%S", occurrence.start);
    event.type = "meeting";
    event.occurredAt = occurrence.start;
    event.endedAt = occurrence.end;
    // Must run before `title` is moved into the event below, since the ticket key is searched in
    // it.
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
    // An unknown or empty zone name is no error: `floatingZone_` then stays null, which stands for
    // UTC.
    if (base::isValidTimeZone(zone)) {
        floatingZone_ = base::zoneNamed(zone);
    }
}

std::string IcsCalendarSource::note() const {
    std::string note = calendar_ ? skippedNote(calendar_->skipped()) : std::string();
    std::vector<SeriesCut> shownCut;
    if (expanded_ && collectedUntil_) {
        // The expansion reaches further than the windows do, so a series may be cut at a date
        // nobody asked about. With windows collected up to 1 June, a cut whose first missing
        // occurrence is on 20 May is named and one on 1 June or later is not.
        std::copy_if(expanded_->cut.begin(), expanded_->cut.end(), std::back_inserter(shownCut),
                     [&](const SeriesCut& one) { return one.firstLeftOut < *collectedUntil_; });
    }
    auto cut = cutNote(shownCut, floatingZone_);
    if (!note.empty() && !cut.empty()) {
        note += "; ";
    }
    return note + cut;
}

const Calendar& IcsCalendarSource::load(std::stop_token stop) {
    if (calendar_) {
        return *calendar_;
    }
    if (base::isBlank(icsUrl_)) {
        throw std::runtime_error("No calendar link is set.");
    }
    // Assigned only after both the download and the parsing have succeeded, so an exception from
    // either leaves `calendar_` empty.
    calendar_ = parseCalendar(fetchCalendarFeed(icsUrl_, fetch_, stop), floatingZone_);
    return *calendar_;
}

const std::vector<Occurrence>& IcsCalendarSource::occurrences(Instant until, std::stop_token stop) {
    const auto& calendar = load(stop);
    if (!expanded_ || until > expanded_->until) {
        // The horizon lies a day past the later of `until` and the present. A run over past
        // windows thus expands once, whatever their order; a window that ends beyond the horizon
        // rebuilds the whole list, which invalidates iterators into the former one.
        Instant horizon = std::max(until, base::Clock::now()) + std::chrono::days(1);
        auto expanded = expandCalendar(calendar, horizon, stop);
        Expansion expansion{horizon, std::move(expanded.occurrences), {}, std::move(expanded.cut)};
        for (const auto& occurrence : expansion.occurrences) {
            if (occurrence.end) {
                expansion.longest = std::max(expansion.longest, *occurrence.end - occurrence.start);
            }
        }
        // Replaced as a whole at the end, so a stopped or failed expansion leaves the former one
        // in use.
        expanded_ = std::move(expansion);
    }
    return expanded_->occurrences;
}

void IcsCalendarSource::collect(Instant start, Instant end, const sources::EventSink& sink,
                                std::stop_token stop) {
    const auto& all = occurrences(end, stop);
    // Set after occurrences() has succeeded, so a failed load does not count as collected. The
    // maximum keeps the latest end even when windows are collected in no particular order.
    collectedUntil_ = std::max(end, collectedUntil_.value_or(end));
    // Nothing that starts earlier can reach the window; nothing that starts after its end can either.
    auto first = std::lower_bound(all.begin(), all.end(), start - expanded_->longest,
                                  [](const Occurrence& o, Instant at) { return o.start < at; });
    for (auto it = first; it != all.end() && it->start <= end; ++it) {
        if (stop.stop_requested()) {
            return;
        }
        const auto& o = *it;
        // Three cases count: the meeting starts in the window, ends in it, or spans all of it. For
        // a window from 09:00 to 12:00, a meeting from 08:00 to 09:00 is out and one from 08:00 to
        // 13:00 is in. A meeting across a border is yielded for both windows, with the same
        // external id.
        bool overlaps = (o.start >= start && o.start < end) ||
                        (o.end && ((*o.end > start && *o.end <= end) || (o.start<start&& * o.end> end)));
        if (!overlaps || !isTeamsMeeting(o) || o.allDay || base::toUpperAscii(o.status()) == "CANCELLED") {
            continue;
        }
        sink(meetingEvent(o, refs_.get()));
    }
}

}  // namespace mirelda::sources
