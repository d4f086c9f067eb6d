#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/errors.h"
#include "base/time.h"
#include "store/database.h"
#include "store/manual_events.h"
#include "store/settings.h"

namespace mirelda::app {

// A call or a note added by hand, as the dialog (or `mirelda add`) hands it over: the texts as typed.
struct ManualEntry {
    std::optional<std::int64_t> id;  // absent for a new entry
    std::string kind;                // "call" or "note"
    std::string title;
    std::optional<std::string> text;
    std::string date;   // "yyyy-MM-dd"
    std::string start;  // "HH:mm"
    std::optional<std::string> end;

    bool operator==(const ManualEntry&) const = default;
};

inline constexpr std::size_t manualTitleLimit = 255;
inline constexpr std::size_t manualTextLimit = 5000;

// One refused field of an entry: "kind", "title", "text", "date", "start" or "end".
struct FieldMessage {
    std::string field;
    std::string message;

    bool operator==(const FieldMessage&) const = default;
};

// An entry that cannot be stored. `errors` holds one message per refused field, in the order of the
// form (kind, title, text, date, start, end); the error's own message is those messages, one per line.
// It is invalid input of the user, so a command exits with status 2 on it.
class ManualEntryError : public base::UsageError {
  public:
    explicit ManualEntryError(std::vector<FieldMessage> errors);

    const std::vector<FieldMessage>& errors() const { return errors_; }

  private:
    std::vector<FieldMessage> errors_;
};

// The columns a valid entry is stored with.
using store::ManualEventValues;

// Whose words tell what is wrong with an entry: the dialog's, shown beside each field ("Pick a valid
// day."), or the command line's, which name each field's option as every command does ("Invalid date
// "4 March" for --date: use YYYY-MM-DD, today or yesterday.").
enum class EntryWording { dialog, commandLine };

// The messages for what is wrong with the entry, in field order; empty when it can be stored.
// `today` is "yyyy-MM-dd" in the configured zone.
std::vector<FieldMessage> manualEntryMessages(const ManualEntry& entry, std::string_view today,
                                              EntryWording wording = EntryWording::dialog);

// Checks the entry against today in the settings' `timezone` and reads it as the columns to store:
// the day and times are wall-clock times in that zone (inside a daylight-saving overlap, the earlier
// instant, as everywhere in the program; a time the clocks skip is refused, naming the gap: "There is
// no 02:30 on 2026-03-29 in Europe/Paris: the clocks go from 02:00 straight to 03:00."), the ref is
// the first ticket key of `jira.project_keys` in the name, then the text. Throws ManualEntryError.
ManualEventValues readManualEntry(const ManualEntry& entry, const store::Settings& settings,
                                  EntryWording wording = EntryWording::dialog);

// Stores a new entry as an event of the source "manual"; returns its id. Throws ManualEntryError and
// writes nothing when the entry is invalid.
std::int64_t addManualEntry(const store::Database& db, const store::Settings& settings,
                            const ManualEntry& entry, EntryWording wording = EntryWording::dialog);

// Rewrites the manual event with that id; its external id, creation time and highlight stay. Returns
// whether a row changed: false for an id that is gone or belongs to a collected event.
bool updateManualEntry(const store::Database& db, const store::Settings& settings, std::int64_t id,
                       const ManualEntry& entry);

// Deletes the manual event with that id; false when there is none (collected events are never deleted).
bool deleteManualEntry(const store::Database& db, std::int64_t id);

// A random version-4 UUID in its usual text form, from the system's cryptographic random source.
std::string randomUuid();

// The start the dialog proposes for a new entry on `day`: the current time when `day` is today in the
// zone, else "09:00".
std::string proposedStart(std::string_view day, base::Zone zone);

}  // namespace mirelda::app
