#pragma once

#include <optional>
#include <string>

#include "views/html.h"
#include "views/time_block.h"
#include "views/timeline.h"

namespace mirelda::views {

// The "Temps" block: one row per line with its time in a field the user may change (empty: back to the
// estimate), a form that adds a line, and the rule the estimate follows. Ticket keys link to
// "{jiraUrl}/browse/{key}" when `jiraUrl` is given.
void appendTimeBlock(Html& html, const TimeBlock& block, const std::optional<std::string>& jiraUrl,
                     const JiraSites& sites = {});

}  // namespace mirelda::views
