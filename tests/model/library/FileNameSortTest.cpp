/*
 * Checks FileNameCollator's order: numbers compare by value and letters ignore case, in several
 * locales including C and POSIX, and also in a child process whose environment selects C.UTF-8. It
 * also checks the model's file-name sort that uses it. toggleFileNameSort cycles ascending and
 * descending, keeps equal names in import order, sorts new imports in, and does nothing while busy
 * or with a single item. moveItems drops the direction and records the custom order in the harness
 * store.
 */
#include "midi/transport/MockMIDITransport.hpp"
#include "model/library/FileNameCollator.hpp"
#include "model/support/LibraryFixtures.hpp"
#include "model/support/ModelHarness.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

namespace q7::testing {
namespace {

// Starts a model on the given harness with a mock transport that reports no endpoints.
std::shared_ptr<AppModel> startModel(ModelHarness& harness) {
    return harness.start({.transport = std::make_shared<MockMIDITransport>(MIDIEndpointSnapshot{})});
}

// Display names in list order, so one comparison checks both contents and order.
std::vector<std::string> names(const AppModel& model) {
    std::vector<std::string> result;
    for (const TransferItem& item : model.items()) {
        result.push_back(item.displayName);
    }
    return result;
}

// "File 1" < "file 2" < "File 10" shows numbers compared by value and case ignored. KICK and kick
// compare equal. "é" sorts after "e", so the accent still decides between otherwise equal names.
TEST(FileNameCollator, NumbersByValueLettersWithoutCase) {
    const FileNameCollator collator("en_US");
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    const std::vector<Case> cases{
        {"File 1.syx", "file 2.syx", -1}, {"file 2.syx", "File 10.syx", -1}, {"KICK.wav", "kick.wav", 0},
        {"a.wav", "B.wav", -1},           {"é.wav", "e.wav", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        const int result = collator.compare(c.a, c.b);
        // compare may return any magnitude, so only its sign is checked.
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
    }
}

// Sorts four names with the collator and checks for Apple, banana, file 2, File 10. A
// case-sensitive order would put the capitals first, and a plain text order would put "File 10"
// before "file 2". The result is a bool so it can become an exit code in a child process.
bool sortsWithoutRegardToCase(const FileNameCollator& collator) {
    std::vector<std::string> names{"File 10", "banana", "file 2", "Apple"};
    std::stable_sort(names.begin(), names.end(),
                     [&](const std::string& a, const std::string& b) { return collator.compare(a, b) < 0; });
    return names == std::vector<std::string>{"Apple", "banana", "file 2", "File 10"};
}

// ICU reads the C and POSIX locales (LANG=C.UTF-8, LANG=C, or none at all) as
// en_US_POSIX, whose order puts every capital letter before every small one.
TEST(FileNameCollator, LettersIgnoreCaseInEveryLocale) {
    // "c" in lower case is included alongside "C" and "POSIX".
    for (const char* locale : {"en_US", "de_DE", "sv_SE", "en_US_POSIX", "C", "POSIX", "c"}) {
        SCOPED_TRACE(locale);
        EXPECT_TRUE(sortsWithoutRegardToCase(FileNameCollator(locale)));
    }
}

TEST(FileNameCollator, LettersIgnoreCaseInAProcessUnderTheCUTF8Locale) {
    // The threadsafe style re-runs the test binary for the child, so ICU starts without a cached
    // default locale and reads the environment set below.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto saved = [](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    // The current values are saved so they can be restored or removed after the child runs.
    const std::optional<std::string> lcAll = saved("LC_ALL");
    const std::optional<std::string> lang = saved("LANG");
    ::setenv("LC_ALL", "C.UTF-8", 1);
    ::setenv("LANG", "C.UTF-8", 1);
    // The child process starts afresh, so ICU takes its default locale from this environment.
    EXPECT_EXIT(
        {
            if (std::string(icu::Locale::getDefault().getName()) != "en_US_POSIX") {
                // Exit code 2 separates a wrong default locale from a wrong order, which gives 1.
                std::_Exit(2);
            }
            std::_Exit(sortsWithoutRegardToCase(FileNameCollator()) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // Each variable gets back its saved value, or is removed if it had none, so later tests see
    // the original environment.
    for (const auto& [name, value] : {std::pair{"LC_ALL", lcAll}, std::pair{"LANG", lang}}) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
}

class FileNameSort : public ::testing::Test {
protected:
    // Imports "File 10", "file 2", "File 1" in that order, so an ascending sort has to reorder
    // them.
    void SetUp() override {
        model = startModel(harness);
        std::vector<std::filesystem::path> urls;
        for (const char* name : {"File 10.syx", "file 2.syx", "File 1.syx"}) {
            urls.push_back(folder.write(name, sps1UWName()));
        }
        model->importFromUser(urls);
        harness.runUntilIdle();
    }

    FixtureFolder folder;
    ModelHarness harness;
    std::shared_ptr<AppModel> model;
};

// The first toggle from no direction gives ascending, then descending, then ascending again.
TEST_F(FileNameSort, HeaderTogglesAscendingAndDescending) {
    model->toggleFileNameSort();
    EXPECT_EQ(model->fileSortDirection(), FileSortDirection::ascending);
    EXPECT_EQ(names(*model), (std::vector<std::string>{"File 1.syx", "file 2.syx", "File 10.syx"}));
    model->toggleFileNameSort();
    EXPECT_EQ(model->fileSortDirection(), FileSortDirection::descending);
    EXPECT_EQ(names(*model), (std::vector<std::string>{"File 10.syx", "file 2.syx", "File 1.syx"}));
    model->toggleFileNameSort();
    EXPECT_EQ(model->fileSortDirection(), FileSortDirection::ascending);
}

// The second "file 2.syx" is appended as item 3, so items 1 and 3 have equal names. The descending
// sort reverses the others but keeps this pair in import order.
TEST_F(FileNameSort, EqualNamesKeepTheirOrderInBothDirections) {
    const auto twin = folder.path() / "file 2.syx";
    model->importFromUser({twin});
    harness.runUntilIdle();
    const UUID first = model->items()[1].id;
    const UUID second = model->items()[3].id;
    const auto order = [&] {
        std::vector<UUID> ids;
        for (const TransferItem& item : model->items()) {
            if (item.id == first || item.id == second) {
                ids.push_back(item.id);
            }
        }
        return ids;
    };
    model->toggleFileNameSort();
    EXPECT_EQ(order(), (std::vector<UUID>{first, second}));
    model->toggleFileNameSort();
    EXPECT_EQ(order(), (std::vector<UUID>{first, second}));
}

// With ascending order active, the new file goes between "file 2" and "File 10" instead of at the
// end.
TEST_F(FileNameSort, ImportsAreSortedIn) {
    model->toggleFileNameSort();
    model->importFromUser({folder.write("file 3.syx", sps1UWName())});
    harness.runUntilIdle();
    EXPECT_EQ(names(*model), (std::vector<std::string>{"File 1.syx", "file 2.syx", "file 3.syx", "File 10.syx"}));
}

// With each busy flag set in turn, the toggle leaves both the direction and the order unchanged. A
// model holding one item also ignores the toggle.
TEST_F(FileNameSort, NothingChangesWhileBusyOrWithOneItem) {
    const std::vector<std::string> before = names(*model);
    for (Published<bool>* flag : {&model->isSending, &model->isReceiving, &model->isImporting, &model->isExporting,
                                  &model->isFinishingReceive}) {
        flag->set(true);
        model->toggleFileNameSort();
        flag->set(false);
        EXPECT_FALSE(model->fileSortDirection());
        EXPECT_EQ(names(*model), before);
    }
    ModelHarness other;
    const auto single = startModel(other);
    single->importFromUser({folder.path() / "File 1.syx"});
    other.runUntilIdle();
    single->toggleFileNameSort();
    EXPECT_FALSE(single->fileSortDirection());
}

TEST_F(FileNameSort, MovingItemsMakesACustomOrderAndRecordsIt) {
    AppPreferences preferences = model->preferences();
    // reloadFiles is turned on so the open-file records are written to the harness store and can
    // be checked after each move.
    preferences.reloadFiles = true;
    model->preferences.set(preferences);
    model->toggleFileNameSort(); // File 1, file 2, File 10
    struct Case {
        std::vector<std::size_t> sources;
        std::size_t destination;
        std::vector<std::string> order;
    };
    // The cases run in sequence on one list, starting from File 1, file 2, File 10. Moving index 0
    // to 3 puts File 1 last. Moving index 2 to 0 brings it back to the front. Moving 0 and 2 to 2
    // gives file 2, File 1, File 10. The last case, with index 9 past the end, leaves that order
    // unchanged.
    const std::vector<Case> cases{
        {{0}, 3, {"file 2.syx", "File 10.syx", "File 1.syx"}},
        {{2}, 0, {"File 1.syx", "file 2.syx", "File 10.syx"}},
        {{0, 2}, 2, {"file 2.syx", "File 1.syx", "File 10.syx"}},
        {{1, 9}, 1, {"file 2.syx", "File 1.syx", "File 10.syx"}},
    };
    for (const Case& c : cases) {
        model->moveItems(c.sources, c.destination);
        EXPECT_FALSE(model->fileSortDirection());
        EXPECT_EQ(names(*model), c.order);
        const auto records = PersistedOpenItem::decode(*harness.store->data(OpenFileKeys::records()));
        ASSERT_TRUE(records);
        ASSERT_EQ(records->size(), 3u);
        // The last stored record names the file now shown last, so the records follow the moved
        // order.
        EXPECT_EQ(std::filesystem::path(records->back().path).filename(), c.order.back());
    }
}

// Each lock flag blocks moveItems: the ascending direction stays and the order is unchanged.
TEST_F(FileNameSort, NoMoveWhileLockedOrFinishingAReceive) {
    model->toggleFileNameSort();
    const std::vector<std::string> before = names(*model);
    for (Published<bool>* flag : {&model->isSending, &model->isImporting, &model->isConverting,
                                  &model->isFinishingReceive}) {
        flag->set(true);
        model->moveItems({0}, 3);
        flag->set(false);
        EXPECT_EQ(model->fileSortDirection(), FileSortDirection::ascending);
        EXPECT_EQ(names(*model), before);
    }
}

// Sending starts before the queued import is applied. The import then drops the direction and
// appends a.syx at the end, where ascending order would have put it first.
TEST_F(FileNameSort, AnImportDuringASendDropsTheDirection) {
    model->toggleFileNameSort();
    model->importFromUser({folder.write("a.syx", sps1UWName())});
    model->isSending.set(true);
    harness.runUntilIdle();
    model->isSending.set(false);
    EXPECT_FALSE(model->fileSortDirection());
    EXPECT_EQ(names(*model).back(), "a.syx");
}

} // namespace
} // namespace q7::testing
