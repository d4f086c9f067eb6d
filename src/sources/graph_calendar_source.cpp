/*
 * Reads the user's calendar for a time window from Microsoft Graph and hands the online meetings
 * that qualify to the sink. It fetches a page, maps each item on its own and follows the link to
 * the next page until an answer carries none. A meeting in an unknown time zone is set aside with
 * its reason for the note and does not stop the others. That list of skipped meetings stays in the
 * instance across calls, while the guards against endless paging start afresh with each call.
 */
#include "sources/graph_calendar_source.h"

#include <date/date.h>
#include <nlohmann/json.hpp>

#include <set>
#include <stdexcept>
#include <utility>

#include "base/json_access.h"
#include "base/text.h"
#include "base/time.h"
#include "net/endpoints.h"
#include "net/http_service.h"
#include "sources/windows_zones.h"

namespace mirelda::sources {
namespace {

constexpr std::string_view calendarViewPath = "/v1.0/me/calendarView";
// Graph returns only the properties named here, so one that the mapping reads must be listed.
// Without `isOnlineMeeting`, for example, every item would be dropped. The stored raw record is
// limited to the same properties.
constexpr std::string_view selectedFields =
    "id,subject,start,end,isOnlineMeeting,isCancelled,isAllDay,webLink,responseStatus";
constexpr int pageSize = 100;
// A week of a calendar fills a few pages; a service that kept handing out new pages would otherwise
// be asked for ever.
constexpr int maxCalendarPages = 1000;
constexpr std::string_view noSubject = "(no subject)";

std::string graphTime(Instant at) {
    return date::format("%Y-%m-%dT%H:%M:%SZ", at);
}

// "https://graph.microsoft.com" of an address, in lower case; empty when it does not parse.
std::string originOf(std::string_view url) {
    auto scheme = url.find("://");
    auto host = net::hostOf(url);
    if (scheme == std::string_view::npos || host.empty()) {
        return {};
    }
    return base::toLowerAscii(url.substr(0, scheme + 3)) + base::toLowerAscii(host);
}

// Graph gives the next page's full address. The token goes with it, so it must point back at Graph.
void checkNextPage(const std::string& nextLink, const std::string& graphOrigin) {
    // The scheme is part of the comparison, so a plain http link to the same host is refused as
    // well.
    if (originOf(nextLink) != graphOrigin) {
        auto host = net::hostOf(nextLink);
        throw std::runtime_error(
            "Microsoft Graph pointed the next page of the calendar at another address (" +
            (host.empty() ? std::string("unreadable") : host) +
            "): it was not followed, so the sign-in stays with Graph.");
    }
}

// The zone Graph names beside a time. The Prefer header asks for UTC, but a proxy or a tenant's
// policy can drop it, and Graph then writes the mailbox's zone, by its Windows or IANA name.
std::optional<base::Zone> graphZone(std::string_view name) {
    auto trimmed = base::trimView(name);
    // A time with no zone beside it counts as UTC, the zone the request asks for.
    if (trimmed.empty() || base::equalsNoCase(trimmed, "UTC") ||
        base::equalsNoCase(trimmed, "tzone://Microsoft/Utc")) {
        return base::utcZone();
    }
    return ianaZoneOf(trimmed);
}

// The `dateTime` of `start` or `end`, read in the zone named beside it.
Instant graphTime(const nlohmann::json& item, const char* member) {
    // Graph writes the time without an offset, so the zone decides the instant: 09:00 in a zone
    // two hours ahead of UTC is 07:00 UTC.
    auto zoneName = base::textAt(item, {member, "timeZone"}).value_or("");
    auto zone = graphZone(zoneName);
    if (!zone) {
        // Raised rather than assuming UTC, which would shift the meeting by hours. collect catches
        // this type for each item.
        throw UnreadableMeeting("its " + std::string(member) + " is written in the time zone \"" + zoneName +
                                "\", which is not known");
    }
    return base::parseInstant(base::textAt(item, {member, "dateTime"}).value_or(""), *zone);
}

std::string meetingName(const nlohmann::json& item) {
    auto subject = base::textAt(item, {"subject"});
    if (subject && !base::isBlank(*subject)) {
        return "the meeting \"" + base::trim(*subject) + "\"";
    }
    return "the meeting with id \"" + base::textAt(item, {"id"}).value_or("") + "\"";
}

}  // namespace

std::optional<store::CollectedEvent> graphMeetingEvent(const nlohmann::json& item, const TicketRefs* refs) {
    auto id = base::textAt(item, {"id"});
    // These tests come before any time is read, so a cancelled or declined meeting in an unknown
    // zone is dropped silently and not listed as skipped. Only "declined" excludes by response; a
    // tentative, unanswered or missing one passes.
    if (!id || id->empty() || !base::isTrueAt(item, {"isOnlineMeeting"}) ||
        base::isTrueAt(item, {"isCancelled"}) || base::isTrueAt(item, {"isAllDay"}) ||
        base::equalsNoCase(base::textAt(item, {"responseStatus", "response"}).value_or(""), "declined")) {
        return std::nullopt;
    }
    auto subject = base::textAt(item, {"subject"});
    store::CollectedEvent event;
    event.source = "teams";
    event.externalId = *id;
    event.type = "meeting";
    event.occurredAt = graphTime(item, "start");
    // A meeting without an end is kept with `endedAt` unset, but an end in an unknown zone rejects
    // the whole meeting.
    if (base::textAt(item, {"end", "dateTime"})) {
        event.endedAt = graphTime(item, "end");
    }
    event.title = subject && !base::isBlank(*subject) ? *subject : std::string(noSubject);
    // Searches the subject as Graph sent it, never the placeholder title. Without `refs` the event
    // simply has no reference.
    if (subject && refs) {
        event.ref = refs->findIn(*subject);
    }
    event.url = base::textAt(item, {"webLink"});
    event.raw = item;
    return event;
}

GraphCalendarSource::GraphCalendarSource(MicrosoftSignIn auth, std::shared_ptr<const TicketRefs> refs)
    : auth_(std::move(auth)), refs_(std::move(refs)) {}

std::string GraphCalendarSource::note() const {
    return leftOutNote("meeting(s) of the calendar skipped", skipped_);
}

void GraphCalendarSource::collect(Instant start, Instant end, const sources::EventSink& sink,
                                  std::stop_token stop) {
    auto client = graphClient(auth_, stop);
    // Taken from the client's own base address, so the check on page links follows whichever Graph
    // address is configured.
    const auto graphOrigin = originOf(client.options().baseUrl);
    auto response = client.get(calendarViewPath,
                               {{"startDateTime", graphTime(start)},
                                {"endDateTime", graphTime(end)},
                                {"$select", selectedFields},
                                {"$orderby", "start/dateTime"},
                                {"$top", pageSize}},
                               stop);
    std::set<std::string> followed;
    for (int pages = 1;; ++pages) {
        auto page = response.requireJson();
        for (const auto& item : base::arrayAt(page, {"value"})) {
            std::optional<store::CollectedEvent> event;
            try {
                event = graphMeetingEvent(item, refs_.get());
            } catch (const UnreadableMeeting& unreadable) {
                // Neighbouring windows can return the same meeting, which is listed once by its
                // id. The id is not empty here, because the mapping drops items without one before
                // it reads their times.
                if (skippedIds_.insert(base::textAt(item, {"id"}).value_or("")).second) {
                    skipped_.push_back({meetingName(item), unreadable.what()});
                }
            }
            if (event) {
                sink(std::move(*event));
            }
        }
        auto next = base::textAt(page, {"@odata.nextLink"});
        // The missing link is the only normal end: an empty page that still has a link is
        // followed.
        if (!next || next->empty()) {
            return;
        }
        checkNextPage(*next, graphOrigin);
        // If page 3 links back to page 2, that link is already in the set and the loop stops after
        // 3 pages. Meetings handed over before then stay with the sink.
        if (!followed.insert(*next).second) {
            throw std::runtime_error(
                "Microsoft Graph repeated the next page of the calendar; stopped after " +
                std::to_string(pages) + " pages.");
        }
        // Reached only when a further page exists, so a calendar of exactly 1000 pages ends
        // normally above.
        if (pages == maxCalendarPages) {
            throw std::runtime_error("Microsoft Graph's calendar had more than " +
                                     std::to_string(maxCalendarPages) + " pages; stopped there.");
        }
        // The link already carries the query of the first request, so no parameters are added.
        response = client.get(*next, stop);
    }
}

}  // namespace mirelda::sources
