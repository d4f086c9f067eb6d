/*
 * Checks the catalogue of sources against the store's list of source names: finding an entry by
 * name, the collector it builds and the optional hooks it carries. The first test walks both lists
 * by index, the second looks entries up by name from a table, and the last calls GitHub's warning
 * hook with an explicit "now", so its limit can be tested to the second.
 */
#include "collect/source_catalogue.h"

#include <gtest/gtest.h>

#include <chrono>

#include "store/migrations.h"
#include "support/temp_dir.h"

using namespace mirelda;
namespace support = mirelda::testing;

TEST(SourceCatalogue, EachEntryBuildsTheCollectorOfItsSource) {
    support::TempConfigDir config;
    auto db = store::openDatabase();
    store::runMigrations(db);
    auto settings = store::parseSettings(store::defaultSettings());
    auto refs = std::make_shared<const sources::TicketRefs>(settings.projectKeys);
    // Fatal on purpose: the loop indexes the catalogue with positions of sourceNames, so a shorter
    // catalogue would be read past its end.
    ASSERT_EQ(collect::sourceCatalogue().size(), store::sourceNames.size());
    for (std::size_t i = 0; i < store::sourceNames.size(); ++i) {
        const auto& entry = collect::sourceCatalogue()[i];
        SCOPED_TRACE(entry.settings.name);
        EXPECT_EQ(entry.settings.name, store::sourceNames[i]);
        // Compares addresses, so the lookup must return the catalogue's own element and not an
        // equal copy.
        EXPECT_EQ(collect::sourceEntry(entry.settings.name), &entry);
        EXPECT_EQ(entry.collector(settings, db, refs)->source(), entry.settings.name);
        EXPECT_NE(entry.testConnection, nullptr);
    }
    EXPECT_EQ(collect::sourceEntry("bitbucket"), nullptr);
    EXPECT_EQ(collect::sourceNameList(), "github, gitlab, jira or teams");
}

TEST(SourceCatalogue, WhatEachSourceAddsToARun) {
    struct Case {
        std::string_view source;
        bool openWork;
        bool pacedBackfill;
        bool warnsOfOldWindows;
    };
    const Case cases[] = {
        {"github", false, true, true},
        {"gitlab", true, false, false},
        {"jira", true, false, false},
        {"teams", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const auto* entry = collect::sourceEntry(c.source);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->openWork != nullptr, c.openWork);
        EXPECT_EQ(entry->pacedBackfill, c.pacedBackfill);
        EXPECT_EQ(entry->oldWindowWarning != nullptr, c.warnsOfOldWindows);
    }
}

TEST(SourceCatalogue, GitHubWarnsOfWindowsPastItsFeedsHorizon) {
    const auto now = base::fromDbTime("2025-03-05 09:30:00");
    const auto warn = collect::sourceEntry("github")->oldWindowWarning;
    EXPECT_EQ(warn(now - std::chrono::days(30), now), std::nullopt);
    // Exactly 30 days gives no warning; one second more does.
    EXPECT_EQ(warn(now - std::chrono::days(30) - std::chrono::seconds(1), now),
              "GitHub keeps pushes, PRs, reviews and comments for 30 days only; for older days only commits "
              "are returned");
}
