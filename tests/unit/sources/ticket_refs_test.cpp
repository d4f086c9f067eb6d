/*
 * Pins how ticket references are picked out of free text for a configured set of project keys. A
 * TicketRefs is built from one comma-separated string; findIn then scans a single text, while find
 * goes through several optional texts and stops at the first that holds a reference. References
 * come back in upper case, whatever the case of the text.
 */
#include <gtest/gtest.h>

#include "sources/ticket_refs.h"

using mirelda::sources::TicketRefs;

TEST(TicketRefs, FindsTheFirstReferenceOfTheConfiguredProjects) {
    TicketRefs refs("QWTR, DEVOPS");
    struct Case {
        const char* name;
        const char* text;
        std::optional<std::string> expected;
    };
    // A letter or underscore touching the reference spoils it, while a bracket, slash, hyphen or
    // colon ends it: feature/DEVOPS-7-export gives DEVOPS-7. Digits are kept as written, so
    // QWTR-007 does not turn into QWTR-7.
    const Case cases[] = {
        {"lower case in a sentence", "fix qwtr-12 in login", "QWTR-12"},
        {"inside a branch path", "feature/DEVOPS-7-export", "DEVOPS-7"},
        {"the first of two", "QWTR-12 and QWTR-13", "QWTR-12"},
        {"the earliest of two projects", "DEVOPS-1 then QWTR-2", "DEVOPS-1"},
        {"letter before", "xQWTR-12", std::nullopt},
        {"letter after", "QWTR-12a", std::nullopt},
        {"underscore after", "QWTR-12_b", std::nullopt},
        {"no hyphen", "QWTR12", std::nullopt},
        {"blank inside", "QWTR- 12", std::nullopt},
        {"in brackets", "[QWTR-12]", "QWTR-12"},
        {"in parentheses", "(QWTR-12)", "QWTR-12"},
        {"before a colon", "QWTR-12: fix", "QWTR-12"},
        {"leading zeros kept", "QWTR-007", "QWTR-007"},
        {"another project", "ABC-1", std::nullopt},
        {"a later valid one after an invalid one", "xQWTR-1 QWTR-2", "QWTR-2"},
        {"non-ASCII around", "été QWTR-5 ✓", "QWTR-5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refs.findIn(c.text), c.expected);
    }
}

TEST(TicketRefs, LooksAtTextsInOrderSkippingAbsentOnes) {
    TicketRefs refs("QWTR");
    EXPECT_EQ(refs.find({"no key here", "QWTR-9-fix"}), "QWTR-9");
    // The order of the texts decides, so the reference in the first text hides the one in the
    // second.
    EXPECT_EQ(refs.find({"about QWTR-3", "QWTR-9-fix"}), "QWTR-3");
    EXPECT_EQ(refs.find({std::nullopt, "QWTR-4"}), "QWTR-4");
    EXPECT_EQ(refs.find({std::nullopt, std::nullopt}), std::nullopt);
}

TEST(TicketRefs, KeyListRules) {
    EXPECT_EQ(TicketRefs(" , QWTR ,, DEVOPS").keys(), (std::vector<std::string>{"QWTR", "DEVOPS"}));
    // A list without keys means no project at all, not any project.
    EXPECT_EQ(TicketRefs("").findIn("QWTR-1"), std::nullopt);
    EXPECT_EQ(TicketRefs(" , ").findIn("QWTR-1"), std::nullopt);
    // Characters special in a pattern stand for themselves.
    TicketRefs odd("A.B");
    EXPECT_EQ(odd.findIn("a.b-3"), "A.B-3");
    // An unescaped dot would match the x here.
    EXPECT_EQ(odd.findIn("AxB-3"), std::nullopt);
}
