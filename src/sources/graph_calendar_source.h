#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "sources/left_out_note.h"
#include "sources/microsoft_sign_in.h"
#include "sources/source.h"
#include "sources/ticket_refs.h"

namespace mirelda::sources {

// A meeting whose times cannot be placed: it is left out, and the collector's note names it.
class UnreadableMeeting : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The Teams meetings of the user's Outlook calendar, read through Microsoft Graph with the Microsoft
// sign-in: the online meetings of a window that the user did not decline.
class GraphCalendarSource final : public sources::Source {
  public:
    // `auth`: the sign-in of the settings' client id and tenant; `refs`: the run's shared ticket-key
    // recogniser (none: no meeting gets a ref).
    GraphCalendarSource(MicrosoftSignIn auth, std::shared_ptr<const TicketRefs> refs);

    std::string source() const override { return "teams"; }
    // Every online meeting of the calendar view of [start, end) (meetings overlapping the window), in
    // pages of 100 followed through `@odata.nextLink`. Asks the sign-in for a token once per call.
    void collect(Instant start, Instant end, const sources::EventSink& sink, std::stop_token stop) override;
    // The meetings left out so far because their times name a zone that is not known.
    std::string note() const override;

  private:
    MicrosoftSignIn auth_;
    std::shared_ptr<const TicketRefs> refs_;
    std::vector<LeftOut> skipped_;
    // A meeting that several windows overlap is named once.
    std::set<std::string, std::less<>> skippedIds_;
};

// The event that one Graph calendar event yields; none for one that is not an online meeting, is
// cancelled, lasts all day, was declined, or has no id. Each time is read in the zone Graph names
// beside it (a Windows or an IANA name; UTC when it names none); throws UnreadableMeeting for a zone
// that is not known.
std::optional<store::CollectedEvent> graphMeetingEvent(const nlohmann::json& item, const TicketRefs* refs);

}  // namespace mirelda::sources
