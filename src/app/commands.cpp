/*
 * Holds the table that drives the command line: one row per command, tying its name to the usage,
 * the summary, the handler and the examples. The dispatcher finds a row by name and calls its
 * handler, while the help, the manual page and the completions read the texts of the same row, so
 * a command added here reaches all of them. Some texts are composed when the table is first asked
 * for, from the source catalogue, the default settings and the commands' own usage functions, and
 * have to outlive the table that points to them.
 */
#include "app/commands.h"

#include "app/add_command.h"
#include "app/backfill_command.h"
#include "app/config_command.h"
#include "app/import_legacy_command.h"
#include "collect/collection_estimate.h"
#include "collect/source_catalogue.h"
#include "standup/time_estimate.h"
#include "store/settings_values.h"

namespace mirelda::app {

// The summaries of collect and backfill say "more than 5 minutes" in plain text, which cannot
// follow the constant by itself. This check ties them together when the program is built: with
// confirmationAbove at ten minutes the build stops until both summaries and this line are changed
// to match. Durations compare by length and not by unit, so the same limit written as 300 seconds
// still passes.
static_assert(collect::confirmationAbove == std::chrono::minutes(5),
              "the summaries of collect and backfill name the time above which they ask");

// The statics are built on the first call, in the order written, and Command keeps
// std::string_view members, so the composed strings come before the list and are static as well:
// as plain locals they would be gone on return and the rows would point at freed text. Nothing
// called while they are built may call commands() again, since entering a static's initialisation
// a second time is undefined. The timesheet details are worked out from the default settings, so
// printing help opens no database, and thresholds a user has changed do not show there.
const std::vector<Command>& commands() {
    // Its words are the catalogue's sources, so that the help and the completions offer each.
    static const std::string testConnectionUsage = "test-connection " + collect::sourceNameChoices();
    // The rule the day page's "Temps" block shows too, with the settings' defaults.
    static const std::string timesheetDetails =
        standup::timeRuleText(standup::timeRuleOf(store::parseSettings(store::defaultSettings()))) +
        " The thresholds are the settings time.run_gap_minutes, time.lone_event_minutes, "
        "time.working_day_minutes and time.round_minutes.";
    // The row below keeps only a view of this text, so it needs an owner that lasts as long as the
    // table; a temporary std::string passed straight into the row would be destroyed once the list
    // is built. The options of standup are changed in standupUsage(), not here, while the summary
    // in the row is separate text that has to be kept in step by hand.
    static const std::string standupUsageText = standupUsage();
    // Kept in a static for the same reason as the stand-up's usage. The timesheet row is the only
    // one that also fills details, with timesheetDetails, which is why its summary can send the
    // reader to "mirelda help timesheet" for how the time is estimated.
    static const std::string timesheetUsageText = timesheetUsage();
    // Each row is filled by position: name, usage, summary, handler, examples, details. A row may
    // stop after the handler, as sign-out does, and the rest stays empty, but details can only
    // follow a list of examples. Names have to differ, because the lookup stops at the first match
    // and a second row of that name would never run. Long texts are neighbouring literals joined
    // without a separator, so each piece carries its own space: "everything " and "since the
    // previous" give "everything since the previous", and without that space the words would run
    // together.
    static const std::vector<Command> list = {
        {"collect",
         "collect [--date DAY | --from DAY [--to DAY]] [--yes]",
         "collect a day or a range of days (DAY: YYYY-MM-DD, today or yesterday); without a day, everything "
         "since the previous collection; days that take more than 5 minutes print what they will cost and "
         "are collected only once confirmed: on a terminal the command asks, elsewhere it needs --yes",
         runCollectCommand,
         {
             {"mirelda collect --date yesterday",
              "Collect yesterday again, for example once an expired token is renewed."},
             {"0 * * * * mirelda collect",
              "A crontab line that collects what is new at the start of every hour. Cron starts a job "
              "outside the desktop session, where the keyring that keeps the key to the tokens cannot be "
              "reached: turn on secrets.key_file_copy (mirelda config set secrets.key_file_copy yes) to "
              "keep a copy of the key in a file only you can read, or give the job XDG_RUNTIME_DIR=/run/user/"
              "UID (your id -u) to reach the keyring while you are logged in."},
         }},
        {"standup",
         standupUsageText,
         "print the French stand-up of a span of days as Copy copies it (DAY: YYYY-MM-DD, today or "
         "yesterday; "
         "--from alone runs to today; --week: Monday to today); by default since the last stand-up copied; "
         "--highlighted keeps only the highlighted events; --mark stores it as told, as Copy does; --schema "
         "prints the JSON Schema of the JSON form",
         runStandupCommand,
         {
             {"mirelda standup --date 2025-03-07",
              "On Monday 10 March 2025, print the stand-up of the Friday before."},
             {"mirelda standup --mark",
              "Print the stand-up since the last one and remember it as told: tomorrow's starts on the day "
              "of "
              "this copy, leaving out what it told, and its blockers say since when they block. With no "
              "stand-up "
              "copied in the last 7 days it is the last working day with activity (on a Monday, Friday and "
              "any "
              "weekend work)."},
             {"mirelda standup --week", "Print one part per day of this week, then the open work once."},
             {"mirelda standup --format markdown",
              "Print it in Markdown with the ticket keys and merge requests as links, for a wiki or a "
              "GitLab or GitHub comment; slack writes Slack's own markup, html the rich form the Copy "
              "button also offers, and json a document for scripts (schemaVersion 1: days with their "
              "sections of lines, each line's key, text and links, meetings, openWork, blockers), whose JSON "
              "Schema mirelda standup --schema prints."},
         }},
        {"add",
         "add call|note --title TEXT [--text TEXT] [--date DAY] --start HH:MM [--end HH:MM]",
         "add a call or a note by hand (DAY: YYYY-MM-DD, today or yesterday; today when left out)",
         addCommand,
         {
             {"mirelda add call --title \"Design review\" --date yesterday --start 14:00 --end 15:00",
              "Add the call of yesterday afternoon that the calendar did not hold."},
         }},
        {"backfill",
         "backfill --since DAY [--until DAY] [--sources LIST] [--delay SECONDS] [--yes]",
         "collect past days one by one, newest first, stopping at the first problem (DAY: YYYY-MM-DD, today "
         "or "
         "yesterday; --until defaults to today; LIST: source names separated by commas, default all; "
         "--delay: "
         "seconds per day while GitHub takes part, default 2.1); Ctrl-C stops after the day in progress; a "
         "span that takes more than 5 minutes prints what it will cost and starts only once confirmed: on a "
         "terminal the command asks, elsewhere it needs --yes",
         backfillCommand,
         {
             {"mirelda backfill --since 2025-01-01 --sources gitlab,jira",
              "Collect every day from 1 January 2025 to today from GitLab and Jira only, newest first."},
             {"mirelda backfill --since 2023-01-01 --yes",
              "Collect every day since 1 January 2023 from every source, from a script or cron, without "
              "the question a span this long asks first."},
         }},
        {"test-connection", testConnectionUsage,
         "check that a source answers with the saved settings and say whose credentials they are",
         testConnectionCommand},
        {"import-legacy", "import-legacy PATH",
         "copy the events, ticket titles and sync checkpoints of the previous tool's database file",
         importLegacyCommand},
        {"config",
         "config [get KEY | set KEY VALUE|- | unset SOURCE@LABEL | fill-env FILE|-]",
         "list the settings (secrets as (set) or (empty)), print one, change one (- reads the value from "
         "standard input), remove a further account (its collected events are kept), or fill them from "
         ".env text; saved as the settings page saves them. A further account of github, gitlab or jira "
         "has its settings under SOURCE@LABEL.FIELD (github@oss.token)",
         configCommand,
         {
             {"mirelda config set timezone Europe/Paris",
              "Change one setting, checked as the settings page checks it."},
             {"mirelda config set github@oss.token -",
              "Add a second GitHub account labelled oss, or change its token, typed without being shown."},
             {"mirelda config fill-env ~/.env",
              "Fill the settings from the variables of an environment file (ENVIRONMENT FILE in mirelda(1) "
              "lists the names it reads)."},
         }},
        {"sign-in", "sign-in",
         "sign in to Microsoft with a code to enter in the browser, so that Teams meetings are read from "
         "your "
         "Outlook calendar (needs the client ID of your Azure app in the settings); Ctrl-C cancels",
         signInCommand},
        {"sign-out", "sign-out", "forget the Microsoft sign-in", signOutCommand},
        {"search",
         "search TEXT [--limit N]",
         "print the events of every day whose title, detail, ticket key, project or ticket title hold every "
         "word (each word also finds longer words it starts; a ticket key finds that key; quotes find a "
         "phrase), newest first, at most N (default 200)",
         searchCommand,
         {
             {"mirelda search QWTR-142", "Print the events of the ticket QWTR-142, newest first."},
             {"mirelda search '\"release notes\"' --limit 20",
              "Print the 20 newest events that hold the phrase release notes: the single quotes pass the "
              "double quotes on to Mirelda."},
         }},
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
         exportCommand,
         {
             {"mirelda export --from 2025-03-01 --to 2025-03-31 --format csv --output march.csv",
              "Write the events of March 2025 as CSV for a timesheet; --force replaces a march.csv already "
              "there."},
         }},
        {"timesheet",
         timesheetUsageText,
         "print the time spent per day and ticket, estimated from what was collected and corrected on the "
         "day page, for a span of days (DAY: YYYY-MM-DD, today or yesterday; default: this week), as text "
         "(default), CSV or JSON, one line per day and ticket with its minutes and their basis (estimate, "
         "meeting, call or correction); --round rounds to MINUTES instead of the setting time.round_minutes; "
         "CSV cells a spreadsheet would run as a formula get a ' before them, which --raw-cells leaves out; "
         "--schema prints the JSON Schema of the JSON form; nothing is sent to any service; mirelda help "
         "timesheet says how the time is estimated",
         timesheetCommand,
         {
             {"mirelda timesheet --week --format csv > week.csv",
              "Write this week's time per ticket as CSV, ready for a timesheet or a worklog."},
             {"mirelda timesheet --date yesterday --round 1",
              "Print yesterday's time per ticket to the exact minute."},
         },
         timesheetDetails},
        {"help", "help [COMMAND]",
         "print the help of a command with its examples; without a command, the list of commands",
         helpCommand},
    };
    // Returned by reference to a constant list that is never rebuilt, so pointers to its rows,
    // such as the one the dispatcher holds while a command runs, stay valid until the program
    // ends. Later calls hand back the same list without composing the texts again, which lets
    // callers loop over it freely.
    return list;
}

}  // namespace mirelda::app
