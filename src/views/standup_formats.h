#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "standup/standup.h"
#include "views/day_page_model.h"

// The stand-up of a page in every form it leaves the program: the plain text (as copied and printed
// by default), HTML for rich editors (a Teams chat, Outlook, a wiki), Markdown, Slack's mrkdwn and
// JSON. Every form is written from the same model as the text, so they never disagree; ticket keys
// link to {jira.url}/browse/{key} and merge or pull requests to their pages, only over http(s).
namespace mirelda::views {

enum class StandupFormat { text, markdown, html, slack, json };

// "text", "markdown", "html", "slack" or "json"; none for anything else.
std::optional<StandupFormat> parseStandupFormat(std::string_view name);

// The days with something to tell, as the block and the formats show them: the stand-up's own parts,
// or, for a page drawn from a summary alone, that summary under the page's day label.
std::vector<standup::StandupDayPart> standupDayParts(const DayPage& page);

// The version of the JSON form's shape, in its `schemaVersion`: raised when a field changes meaning
// or goes, not when one is added.
inline constexpr int standupSchemaVersion = 1;

// The JSON Schema (draft 2020-12) of the JSON form, which says what each field holds and when it is
// null.
std::string standupJsonSchema();

// The page's stand-up in `format`; StandupFormat::text is page.standup.text itself, and
// StandupFormat::json a document as standupJsonSchema() describes it.
std::string standupInFormat(const DayPage& page, StandupFormat format);

}  // namespace mirelda::views
