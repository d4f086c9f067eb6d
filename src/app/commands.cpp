#include "app/commands.h"

#include "app/add_command.h"
#include "app/backfill_command.h"
#include "app/config_command.h"
#include "app/import_legacy_command.h"

namespace mirelda::app {

const std::vector<Command>& commands() {
    static const std::vector<Command> list = {
        {"collect", "collect [--date DAY | --from DAY [--to DAY]]",
         "collect a day or a range of days (DAY: YYYY-MM-DD, today or yesterday); without a day, everything "
         "since the previous collection",
         runCollectCommand},
        {"standup", "standup [--date DAY] [--highlighted]",
         "print the French stand-up of a day as the Copy button copies it (DAY: YYYY-MM-DD, today or "
         "yesterday; default: the last day with activity); --highlighted keeps only the highlighted events",
         runStandupCommand},
        {"add", "add call|note --title TEXT [--text TEXT] [--date DAY] --start HH:MM [--end HH:MM]",
         "add a call or a note by hand (DAY: YYYY-MM-DD, today or yesterday; today when left out)",
         addCommand},
        {"backfill", "backfill --since DAY [--until DAY] [--sources LIST] [--delay SECONDS]",
         "collect past days one by one, newest first, stopping at the first problem (DAY: YYYY-MM-DD, today "
         "or "
         "yesterday; --until defaults to today; LIST: source names separated by commas, default all; "
         "--delay: "
         "seconds per day while GitHub takes part, default 2.1); Ctrl-C stops after the day in progress",
         backfillCommand},
        {"test-connection", "test-connection github|gitlab|jira|teams",
         "check that a source answers with the saved settings and say whose credentials they are",
         testConnectionCommand},
        {"import-legacy", "import-legacy PATH",
         "copy the events, ticket titles and sync checkpoints of the previous tool's database file",
         importLegacyCommand},
        {"config", "config [get KEY | set KEY VALUE|- | fill-env FILE|-]",
         "list the settings (secrets as (set) or (empty)), print one, change one (- reads the value from "
         "standard input), or fill them from .env text; saved as the settings page saves them",
         configCommand},
        {"sign-in", "sign-in",
         "sign in to Microsoft with a code to enter in the browser, so that Teams meetings are read from "
         "your "
         "Outlook calendar (needs the client ID of your Azure app in the settings); Ctrl-C cancels",
         signInCommand},
        {"sign-out", "sign-out", "forget the Microsoft sign-in", signOutCommand},
        {"search", "search TEXT [--limit N]",
         "print the events of every day whose title, detail, ticket key, project or ticket title hold every "
         "word (each word also finds longer words it starts; a ticket key finds that key; quotes find a "
         "phrase), newest first, at most N (default 200)",
         searchCommand},
        {"export",
         "export --from DAY [--to DAY] [--format csv|json|markdown] [--highlighted] [--raw-cells] [--output "
         "FILE [--force]]",
         "write the events of the days from --from to --to (default: --from alone) in the configured time "
         "zone, as CSV (default), JSON or Markdown, to FILE or standard output; --highlighted keeps only the "
         "highlighted events; a CSV cell that a spreadsheet would run as a formula (one starting with =, +, "
         "-, @, a tab or a carriage return) gets a ' before it, which --raw-cells leaves out for programs "
         "that read the file; on standard output control characters of the texts show as U+FFFD, while "
         "FILE keeps them; FILE is written whole or not at all, and a file already there is replaced only "
         "with --force",
         exportCommand},
    };
    return list;
}

}  // namespace mirelda::app
