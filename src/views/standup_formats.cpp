/*
 * Turns the stand-up of one page into Markdown, Slack's mrkdwn, HTML or JSON, or hands back its
 * ready text. standupDayParts picks the days, and linePieces cuts each line into plain and linked
 * pieces, which the written forms then mark up in their own way. Markdown and Slack share
 * writtenIn and differ only in the Markup they give it; HTML goes through htmlOf and JSON through
 * jsonOf. standupJsonSchema describes by hand what jsonOf writes, so the two have to change
 * together.
 */
#include "views/standup_formats.h"

#include <nlohmann/json.hpp>

#include <functional>

#include "views/calendar_names.h"
#include "views/event_export.h"
#include "views/html.h"
#include "views/timeline.h"

namespace mirelda::views {

using base::dayText;

namespace {

using standup::SummaryLine;

// A piece of a line: its text, and the address it links to.
struct Piece {
    std::string text;
    // None for plain text. The address stays raw here; Markdown and Slack encode it when they
    // write the link.
    std::optional<std::string> url;
};

// The request labels ("MR !45") inside a text become links; a label must not run on into a digit
// ("MR !4" is not inside "MR !45").
void appendText(std::vector<Piece>& pieces, std::string_view text, const DayPage& page) {
    const auto& links = page.standup.requestLinks;
    // The text from plainFrom up to at is passed but not yet in a piece: it goes out just before
    // the next link, or after the loop. In "Relu MR !45" the label is found at 5, so "Relu " goes
    // out, then the link, and plainFrom becomes 11, the text's length, which leaves no empty piece
    // at the end.
    std::size_t plainFrom = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        bool linked = false;
        // Labels are compared only at an M or a P. A label that starts with another letter is not
        // found, so a new kind of label needs its first letter here.
        if (text[at] == 'M' || text[at] == 'P') {
            for (const auto& [label, url] : links) {
                // The size check comes first, so a label that ends the text reads nothing past it.
                // With the labels "MR !4" and "MR !45", the text "MR !45" refuses the first, as a
                // 5 follows it, and takes the second, whatever the order of requestLinks.
                bool runsOn = at + label.size() < text.size() && text[at + label.size()] >= '0' &&
                              text[at + label.size()] <= '9';
                if (text.substr(at, label.size()) == label && !runsOn) {
                    if (at > plainFrom) {
                        pieces.push_back({std::string(text.substr(plainFrom, at - plainFrom)), std::nullopt});
                    }
                    pieces.push_back({label, url});
                    at += label.size();
                    plainFrom = at;
                    linked = true;
                    break;
                }
            }
        }
        if (!linked) {
            ++at;
        }
    }
    if (plainFrom < text.size()) {
        pieces.push_back({std::string(text.substr(plainFrom)), std::nullopt});
    }
}

// A line as the text writes it ("KEY text (KEY, KEY)"), in pieces.
std::vector<Piece> linePieces(const SummaryLine& line, const DayPage& page) {
    std::vector<Piece> pieces;
    if (line.key && !line.key->empty()) {
        pieces.push_back({*line.key, ticketLink(page.jiraUrl, *line.key, page.jiraSites)});
        pieces.push_back({" ", std::nullopt});
    }
    appendText(pieces, line.text, page);
    // The brackets and commas are pieces of their own, so that only the keys can be links. The
    // keys A-1 and A-2 end the line with " (A-1, A-2)".
    if (line.merged()) {
        pieces.push_back({" (", std::nullopt});
        for (std::size_t i = 0; i < line.keys.size(); ++i) {
            if (i > 0) {
                pieces.push_back({", ", std::nullopt});
            }
            pieces.push_back({line.keys[i], ticketLink(page.jiraUrl, line.keys[i], page.jiraSites)});
        }
        pieces.push_back({")", std::nullopt});
    }
    return pieces;
}

// The separator is added only once something is written, so none leads: "a" and "b" with ", " give
// "a, b", and no texts give an empty string.
std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
    std::string out;
    for (const auto& text : texts) {
        out += (out.empty() ? "" : std::string(separator)) + text;
    }
    return out;
}

// The shape every lightweight markup shares: bold headings, bullets, nested bullets, links.
struct Markup {
    // Applied to a text before link or bold wraps it, so both receive text that is already
    // escaped. Escaping their result instead would spoil the marks they add.
    std::function<std::string(std::string_view)> escape;
    std::function<std::string(const std::string& text, const std::string& url)> link;
    std::function<std::string(const std::string& text)> bold;
    // Both bullets carry their own indent and the blank after them, as the line is appended
    // straight to them.
    std::string bullet;
    std::string nestedBullet;
};

std::string lineIn(const Markup& markup, const SummaryLine& line, const DayPage& page) {
    std::string out;
    for (const auto& piece : linePieces(line, page)) {
        out += piece.url ? markup.link(markup.escape(piece.text), *piece.url) : markup.escape(piece.text);
    }
    return out;
}

// Collects the paragraphs in order (one for each day, open work, blockers, closing lines) and
// joins them with a blank line, so a part left out leaves no gap. htmlOf lays out the same parts
// in elements: a change of layout here belongs there too.
std::string writtenIn(const Markup& markup, const DayPage& page) {
    std::vector<std::string> paragraphs;
    for (const auto& day : standupDayParts(page)) {
        std::string part = markup.bold(markup.escape(day.label));
        for (const auto& section : day.summary.sections) {
            // A single line stays on the section's own bullet, after the topic if there is one:
            // topic API and line Tests give "API · Tests". Otherwise the topic heads a nested
            // list, and untitledTopic stands in for a missing one, since the nested bullets need a
            // parent.
            if (section.lines.size() == 1) {
                part += "\n" + markup.bullet;
                if (section.topic) {
                    part += markup.bold(markup.escape(*section.topic)) + " · ";
                }
                part += lineIn(markup, section.lines.front(), page);
            } else {
                part +=
                    "\n" + markup.bullet +
                    markup.bold(markup.escape(section.topic.value_or(std::string(standup::untitledTopic))));
                for (const auto& line : section.lines) {
                    part += "\n" + markup.nestedBullet + lineIn(markup, line, page);
                }
            }
        }
        if (!day.summary.meetings.empty()) {
            part += "\n" + markup.bullet + markup.bold("Réunions") + " : " +
                    markup.escape(joined(day.summary.meetings, ", "));
        }
        paragraphs.push_back(std::move(part));
    }
    if (const auto& plan = page.standup.plan) {
        auto list = [&](const char* heading, const std::vector<SummaryLine>& lines) {
            std::string part = markup.bold(heading);
            for (const auto& line : lines) {
                part += "\n" + markup.bullet + lineIn(markup, line, page);
            }
            return part;
        };
        if (!plan->todo.empty()) {
            paragraphs.push_back(list("À faire", plan->todo));
        }
        paragraphs.push_back(plan->blockers.empty() ? markup.bold("Blocages") + " : aucun"
                                                    : list("Blocages", plan->blockers));
    }
    // The closing lines share one paragraph, one under the other, while htmlOf gives each its own.
    if (!page.standup.closingLines.empty()) {
        std::vector<std::string> lines;
        for (const auto& line : page.standup.closingLines) {
            lines.push_back(markup.escape(line));
        }
        paragraphs.push_back(joined(lines, "\n"));
    }
    return joined(paragraphs, "\n\n");
}

// Slack's mrkdwn asks for &, < and > escaped, and nothing else; a line break stays a blank inside a
// line.
std::string slackText(std::string_view text) {
    // Each character is read once, so the ampersand of an entity just written is not escaped
    // again: "R&D" becomes "R&amp;D". A line break kept as it is would end the bullet in the
    // middle of its line; "\r\n" becomes two blanks.
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '\n':
            case '\r':
                out += ' ';
                break;
            default:
                out += c;
        }
    }
    return out;
}

// A Slack link's address may hold neither "|" nor ">".
std::string slackUrl(std::string_view url) {
    // A bar separates a Slack link's address from its text, so a raw one would end the address
    // early. Other characters pass unchanged, so a "%7C" already in the address is not encoded
    // twice.
    std::string out;
    for (char c : url) {
        if (c == '|') {
            out += "%7C";
        } else if (c == '>') {
            out += "%3E";
        } else {
            out += c;
        }
    }
    return out;
}

// Writes into whichever element the caller has open: an item of the day's list or of a nested one.
void appendHtmlLine(Html& html, const SummaryLine& line, const DayPage& page) {
    for (const auto& piece : linePieces(line, page)) {
        if (piece.url) {
            html.element("a", {{"href", *piece.url}}, piece.text);
        } else {
            html.text(piece.text);
        }
    }
}

void appendHtmlList(Html& html, const std::vector<SummaryLine>& lines, const DayPage& page) {
    html.open("ul");
    for (const auto& line : lines) {
        html.open("li");
        appendHtmlLine(html, line, page);
        html.close();
    }
    html.close();
}

// Each open needs its close, innermost first. A section's nested list has to end before the
// section's item does, and the item before the next section starts, or that section would land
// inside it.
std::string htmlOf(const DayPage& page) {
    Html html;
    for (const auto& day : standupDayParts(page)) {
        html.open("p").element("b", day.label).close();
        html.open("ul");
        for (const auto& section : day.summary.sections) {
            html.open("li");
            if (section.lines.size() == 1) {
                if (section.topic) {
                    html.element("b", *section.topic).text(" · ");
                }
                appendHtmlLine(html, section.lines.front(), page);
            } else {
                html.element("b", section.topic.value_or(std::string(standup::untitledTopic)));
                appendHtmlList(html, section.lines, page);
            }
            html.close();
        }
        if (!day.summary.meetings.empty()) {
            html.open("li").element("b", "Réunions").text(" : " + joined(day.summary.meetings, ", ")).close();
        }
        html.close();
    }
    if (const auto& plan = page.standup.plan) {
        if (!plan->todo.empty()) {
            html.open("p").element("b", "À faire").close();
            appendHtmlList(html, plan->todo, page);
        }
        if (plan->blockers.empty()) {
            html.open("p").element("b", "Blocages").text(" : aucun").close();
        } else {
            html.open("p").element("b", "Blocages").close();
            appendHtmlList(html, plan->blockers, page);
        }
    }
    for (const auto& line : page.standup.closingLines) {
        html.element("p", line);
    }
    return html.str();
}

// The links come from linePieces, so JSON links the same parts as the other forms, while the text
// stays without the keys. Key AB-1 with text "Relu MR !45" gives that text and, when both have an
// address, two links in reading order: AB-1, then MR !45.
nlohmann::json jsonLine(const SummaryLine& line, const DayPage& page) {
    nlohmann::json links = nlohmann::json::array();
    for (const auto& piece : linePieces(line, page)) {
        if (piece.url) {
            links.push_back({{"text", piece.text}, {"url", *piece.url}});
        }
    }
    // A default json value is null. A missing key is written as null rather than left out, because
    // the schema requires the field.
    return {{"key", line.key ? nlohmann::json(*line.key) : nlohmann::json()},
            {"keys", line.keys},
            {"text", line.text},
            {"links", links}};
}

nlohmann::json jsonLines(const std::vector<SummaryLine>& lines, const DayPage& page) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& line : lines) {
        list.push_back(jsonLine(line, page));
    }
    return list;
}

std::string jsonOf(const DayPage& page) {
    const auto& standup = page.standup;
    nlohmann::json days = nlohmann::json::array();
    for (const auto& day : standupDayParts(page)) {
        nlohmann::json sections = nlohmann::json::array();
        for (const auto& section : day.summary.sections) {
            sections.push_back({{"topic", section.topic ? nlohmann::json(*section.topic) : nlohmann::json()},
                                {"lines", jsonLines(section.lines, page)}});
        }
        // A part whose day is not a real calendar day takes the page's own date, as the schema
        // requires a date for each part.
        days.push_back({{"date", day.day.ok() ? dayText(day.day) : base::formatDay(page.date, page.zone)},
                        {"label", day.label},
                        {"sections", sections},
                        {"meetings", day.summary.meetings}});
    }
    // openWork, blockers and openWorkAsOf hang on the same plan, so they are null together; an
    // empty list says instead that the plan has nothing to tell there. The fetch time is written
    // in the page's zone with its offset: 08:00:00 UTC in a zone one hour ahead becomes
    // 09:00:00+01:00.
    nlohmann::json object = {
        {"schemaVersion", standupSchemaVersion},
        {"from", dayText(page.standupSpan.days.first)},
        {"to", dayText(page.standupSpan.days.last)},
        {"days", days},
        {"openWork", standup.plan ? jsonLines(standup.plan->todo, page) : nlohmann::json()},
        {"blockers", standup.plan ? jsonLines(standup.plan->blockers, page) : nlohmann::json()},
        {"openWorkAsOf",
         standup.plan ? nlohmann::json(date::format("%Y-%m-%dT%H:%M:%S%Ez",
                                                    date::make_zoned(page.zone, standup.plan->fetchedAt)))
                      : nlohmann::json()},
        {"closing", standup.closingLines},
        {"text", standup.text},
    };
    // Others' text may hold bytes that are not UTF-8: they become U+FFFD instead of failing.
    return withTerminalCodesEscaped(object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

// The name has to match exactly, case included: "json" is found, while "JSON" and an empty name
// give none.
std::optional<StandupFormat> parseStandupFormat(std::string_view name) {
    for (auto [text, format] :
         {std::pair{"text", StandupFormat::text}, std::pair{"markdown", StandupFormat::markdown},
          std::pair{"html", StandupFormat::html}, std::pair{"slack", StandupFormat::slack},
          std::pair{"json", StandupFormat::json}}) {
        if (name == text) {
            return format;
        }
    }
    return std::nullopt;
}

// Unlike nlohmann::json, which sorts keys by name, ordered_json keeps them as inserted, so the
// schema reads in the order written here. The small schemas are built first because the larger
// ones take copies of them.
std::string standupJsonSchema() {
    using Schema = nlohmann::ordered_json;
    // The pattern checks the shape alone: "2025-02-31" passes it.
    const Schema day = {{"type", "string"}, {"pattern", "^[0-9]{4}-[0-9]{2}-[0-9]{2}$"}};
    const Schema texts = {{"type", "array"}, {"items", {{"type", "string"}}}};
    // Points to the line schema by name. It resolves only because "$defs" receives an entry called
    // "line" at the end of this function; sections, open work and blockers all depend on it.
    const Schema lines = {{"type", "array"}, {"items", {{"$ref", "#/$defs/line"}}}};
    // Properties that are not listed are refused. A field added to the JSON form must therefore be
    // added here too, even though that does not raise standupSchemaVersion, or the new documents
    // would fail the schema.
    auto closed = [](std::initializer_list<std::string_view> required, Schema properties) {
        Schema object = {{"type", "object"}, {"required", Schema::array()}, {"additionalProperties", false}};
        for (auto name : required) {
            object["required"].push_back(name);
        }
        object["properties"] = std::move(properties);
        return object;
    };
    // Widens the type, such as "string" to "string" or "null", and keeps the other keywords:
    // pattern judges only strings and items only arrays, so null passes both. The schema is taken
    // by value, so lines can be widened twice and still serve the sections unchanged.
    auto orNull = [](Schema schema, std::string_view description) {
        schema["type"] = Schema::array({schema["type"], "null"});
        schema["description"] = description;
        return schema;
    };
    Schema link = closed({"text", "url"}, {
                                              {"text", {{"type", "string"}}},
                                              {"url", {{"type", "string"}, {"pattern", "^https?://"}}},
                                          });
    link["description"] = "A part of the line's text (a ticket key, \"MR !45\", \"PR #12\") and its page.";
    Schema line = closed(
        {"key", "keys", "text", "links"},
        {
            {"key",
             orNull({{"type", "string"}},
                    "The ticket the line tells of; null for a line of no ticket or of several (see keys).")},
            {"keys",
             {{"type", "array"},
              {"items", {{"type", "string"}}},
              {"description",
               "The tickets of a line that tells several alike, written after it in brackets; empty "
               "otherwise."}}},
            {"text", {{"type", "string"}, {"description", "The line without the keys of key and keys."}}},
            {"links", {{"type", "array"}, {"items", link}}},
        });
    Schema section = closed(
        {"topic", "lines"},
        {
            {"topic", orNull({{"type", "string"}}, "The topic the lines share; null for work of no topic.")},
            {"lines", lines},
        });
    Schema dayPart =
        closed({"date", "label", "sections", "meetings"},
               {
                   {"date", day},
                   {"label", {{"type", "string"}, {"description", "\"Vendredi 7 mars\", \"Hier\"."}}},
                   {"sections", {{"type", "array"}, {"items", section}}},
                   {"meetings", texts},
               });
    Schema schema = {
        {"$schema", "https://json-schema.org/draft/2020-12/schema"},
        {"title", "Mirelda stand-up"},
    };
    // update merges the closed object's keys into the two already there, so "$schema" and the
    // title stay at the top.
    schema.update(closed(
        {"schemaVersion", "from", "to", "days", "openWork", "blockers", "openWorkAsOf", "closing", "text"},
        {
            {"schemaVersion", {{"const", standupSchemaVersion}}},
            {"from", day},
            {"to", day},
            {"days",
             {{"type", "array"},
              {"items", dayPart},
              {"description", "The days of from to to with something to tell, in order."}}},
            {"openWork", orNull(lines,
                                "Null when the stand-up tells no open work: a span that does not reach the "
                                "last day with activity, or open work never fetched.")},
            {"blockers", orNull(lines, "Null when openWork is null.")},
            {"openWorkAsOf",
             orNull({{"type", "string"},
                     {"format", "date-time"},
                     {"pattern",
                      "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2}$"}},
                    "When the oldest list of the open work was fetched; null when openWork is null.")},
            {"closing",
             {{"type", "array"},
              {"items", {{"type", "string"}}},
              {"description",
               "The lines said after everything else, such as what the collections could not see."}}},
            {"text", {{"type", "string"}, {"description", "The stand-up as plain text, as Copy copies it."}}},
        }));
    schema["$defs"] = {{"line", line}};
    return schema.dump(2) + "\n";
}

std::vector<standup::StandupDayPart> standupDayParts(const DayPage& page) {
    // No days but a summary with content means a page drawn from the summary alone, which becomes
    // one part below. When both are empty the empty list is returned, so no day heading is
    // written.
    if (!page.standup.days.empty() || page.standup.summary.empty()) {
        return page.standup.days;
    }
    return {{.day = base::localDate(page.date, page.zone),
             .label = page.dayLabel,
             .summary = page.standup.summary}};
}

std::string standupInFormat(const DayPage& page, StandupFormat format) {
    switch (format) {
        case StandupFormat::markdown:
            // Designated initialisers have to follow the order of Markup's fields. The two blanks
            // before the nested bullet line it up with the text after "- ", which makes Markdown
            // nest it; without them it would be an item of the same level.
            return writtenIn(
                {.escape = [](std::string_view t) { return markdownText(t); },
                 .link = [](const std::string& text,
                            const std::string& url) { return "[" + text + "](" + markdownUrl(url) + ")"; },
                 .bold = [](const std::string& text) { return "**" + text + "**"; },
                 .bullet = "- ",
                 .nestedBullet = "  - "},
                page);
        case StandupFormat::slack:
            // Slack's mrkdwn has no list syntax, so the bullets are ordinary characters and the
            // four blanks show the nesting. Its bold takes one star on each side where Markdown
            // takes two.
            return writtenIn(
                {.escape = [](std::string_view t) { return slackText(t); },
                 .link = [](const std::string& text,
                            const std::string& url) { return "<" + slackUrl(url) + "|" + text + ">"; },
                 .bold = [](const std::string& text) { return "*" + text + "*"; },
                 .bullet = "• ",
                 .nestedBullet = "    ◦ "},
                page);
        case StandupFormat::html:
            return htmlOf(page);
        case StandupFormat::json:
            return jsonOf(page);
        // This text was written when the stand-up was built and is returned as it is. A value
        // outside the enumeration gets it too.
        case StandupFormat::text:
        default:
            return page.standup.text;
    }
}

}  // namespace mirelda::views
