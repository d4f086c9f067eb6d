/*
 * Runs terminalText over a table of inputs, each with the text expected when line breaks are kept
 * and when they are replaced. What is refused becomes a replacement mark, while the printable rest
 * of an escape sequence stays as visible text. Each kept result is also fed back in and must come
 * out unchanged.
 */
#include "base/text.h"

#include <gtest/gtest.h>

using namespace mirelda;
using base::LineBreaks;
using base::terminalText;

namespace {

// U+FFFD, the replacement character, in UTF-8.
const std::string mark = "\xef\xbf\xbd";

TEST(TerminalText, ReplacesWhatWouldActOnTheTerminalAndKeepsTheRest) {
    struct Case {
        const char* name;
        std::string text;
        // A carriage return survives here only in front of a line feed.
        std::string keep;     // with LineBreaks::keep
        // CRLF is two characters and so gives two marks.
        std::string replace;  // with LineBreaks::replace
    };
    // A well-formed control character gives one mark however many bytes it has, malformed input
    // one per byte: C2 9B gives one, C0 9B two. Some literals are split after a hex escape because
    // \x takes in every hex digit that follows, such as the 2 of "2J". The NUL case states its
    // length, 8, since a plain literal would end at the NUL.
    const Case cases[] = {
        {"plain text, accents and emoji stay", "Revue é 🎉 — ok", "Revue é 🎉 — ok", "Revue é 🎉 — ok"},
        {"an OSC 52 clipboard write", "a\x1b]52;c;eA==\x07z", "a" + mark + "]52;c;eA==" + mark + "z",
         "a" + mark + "]52;c;eA==" + mark + "z"},
        {"a screen clear and a colour", "\x1b[2J\x1b[31mred", mark + "[2J" + mark + "[31mred",
         mark + "[2J" + mark + "[31mred"},
        {"NUL, backspace, tab and DEL", std::string("a\0b\bc\td\x7f", 8),
         "a" + mark + "b" + mark + "c" + mark + "d" + mark,
         "a" + mark + "b" + mark + "c" + mark + "d" + mark},
        {"line feeds and CRLF are the format's line breaks", "one\ntwo\r\nthree", "one\ntwo\r\nthree",
         "one" + mark + "two" + mark + mark + "three"},
        {"a lone carriage return writes over the line", "safe\revil", "safe" + mark + "evil",
         "safe" + mark + "evil"},
        {"a carriage return at the very end", "end\r", "end" + mark, "end" + mark},
        {"C1 controls as characters",
         "\xc2\x9b"
         "2J\xc2\x85\xc2\x9f",
         mark + "2J" + mark + mark, mark + "2J" + mark + mark},
        {"the character after the C1 block stays", "\xc2\xa0", "\xc2\xa0", "\xc2\xa0"},
        {"bytes that are not UTF-8, such as a raw CSI",
         "a\x9b"
         "2Jb\xff\xc3",
         "a" + mark + "2Jb" + mark + mark, "a" + mark + "2Jb" + mark + mark},
        {"an overlong form of ESC", "\xc0\x9b", mark + mark, mark + mark},
        {"the bidirectional overrides and isolates",
         "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae|"
         "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2"
         "\x81\xa9",
         mark + mark + mark + mark + mark + "|" + mark + mark + mark + mark,
         mark + mark + mark + mark + mark + "|" + mark + mark + mark + mark},
        {"their neighbours stay", "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
         "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
         "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
        {"empty", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(terminalText(c.text), c.keep);
        EXPECT_EQ(terminalText(c.text, LineBreaks::replace), c.replace);
        EXPECT_EQ(terminalText(c.keep), c.keep) << "what it gives is left as it is";
    }
}

}  // namespace
