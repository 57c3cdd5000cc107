/*
 * Tests how AppModel edits its library: removing the selection, with a question before unsaved
 * items go, renaming under the file-name and uniqueness rules, setting loop and stereo modes on
 * the selection, and checking export names. Each fixture builds a model from the harness
 * environment, with scripted modal alerts swapped in and a MIDI transport with no endpoints, then
 * runs the harness until idle. Alerts either answer at once from a queue of button indexes or keep
 * a callback to be called later. Calling a kept callback lets a test change the selection or busy
 * flags between the question and the answer.
 */
#include "midi/transport/MockMIDITransport.hpp"
#include "model/state/AppModelError.hpp"
#include "model/support/LibraryFixtures.hpp"
#include "model/support/ModelHarness.hpp"
#include "model/support/ScriptedModalAlerts.hpp"

#include <gtest/gtest.h>

namespace q7::testing {
namespace {

// An item with a source path counts as saved. Passing std::nullopt makes it unsaved, so removing
// it asks first.
TransferItem namedItem(std::string name, TransferItem::Kind kind = TransferItem::Kind::wav,
                       std::optional<std::filesystem::path> source = std::filesystem::path("/tmp/x")) {
    TransferItem item;
    item.displayName = std::move(name);
    item.kind = kind;
    item.sourceURL = std::move(source);
    return item;
}

class LibraryEdits : public ::testing::Test {
protected:
    // The scripted alerts must be in the environment before create, or the model would ask through
    // the harness's own alerts. Running until idle lets startup work finish before the test body.
    void SetUp() override {
        auto environment = harness.environment();
        environment.modalAlerts = alerts;
        model = AppModel::create(std::move(environment),
                                 {.transport = std::make_shared<MockMIDITransport>(MIDIEndpointSnapshot{})});
        harness.runUntilIdle();
    }

    void add(std::vector<TransferItem> added) {
        // Appends after any existing items in one modify call, so earlier items keep their
        // positions.
        model->items.modify([&](std::vector<TransferItem>& items) {
            items.insert(items.end(), added.begin(), added.end());
        });
    }
    // Reads by position in the current list, so the index must be below the size. The reference
    // and the meaning of an index change after a removal, a sort or a set.
    const TransferItem& item(std::size_t index) const { return model->items()[index]; }

    ModelHarness harness;
    std::shared_ptr<AppModel> model;
    // Shared with the model's environment, so a test both scripts answers and reads the recorded
    // questions and pending callbacks.
    std::shared_ptr<ScriptedModalAlerts> alerts = std::make_shared<ScriptedModalAlerts>();
};

TEST_F(LibraryEdits, RemovingUnsavedItemsAsksFirst) {
    add({namedItem("kick.wav"), namedItem("take.syx", TransferItem::Kind::sysEx, std::nullopt)});
    model->selection.set({item(0).id, item(1).id});

    // Index 1 is "Cancel" in the button list checked below. The message names only the unsaved
    // take.syx, not the saved kick.wav.
    alerts->answers = {1};
    model->removeSelected();
    ASSERT_EQ(alerts->asked.size(), 1u);
    EXPECT_EQ(alerts->asked[0].style, ModalAlert::Style::warning);
    EXPECT_EQ(alerts->asked[0].message, "Remove unsaved take.syx?");
    EXPECT_EQ(alerts->asked[0].buttons, (std::vector<std::string>{"Remove Unsaved", "Cancel"}));
    EXPECT_EQ(model->items().size(), 2u);
    EXPECT_EQ(model->statusText(), "Remove cancelled; unsaved items were preserved");

    // Index 0, "Remove Unsaved", removes every selected item, saved or not, and empties the
    // selection.
    alerts->answers = {0};
    model->removeSelected();
    EXPECT_TRUE(model->items().empty());
    EXPECT_TRUE(model->selection().empty());
}

TEST_F(LibraryEdits, ALaterAnswerRemovesTheItemsAskedAboutNotTheNewSelection) {
    add({namedItem("a.wav"), namedItem("take.syx", TransferItem::Kind::sysEx, std::nullopt),
         namedItem("other.syx", TransferItem::Kind::sysEx, std::nullopt)});
    const UUID take = item(1).id;
    const UUID other = item(2).id;
    model->selection.set({take});
    // The question is recorded in pending and left unanswered until the test calls the callback.
    alerts->answersLater = true;
    model->removeSelected();
    ASSERT_EQ(alerts->pending.size(), 1u);
    EXPECT_EQ(model->items().size(), 3u) << "nothing goes before the answer";
    // The selection changes while the question is open. The answer must act on the take captured
    // when it was asked.
    model->selection.set({item(0).id, other});
    alerts->pending[0](0);
    ASSERT_EQ(model->items().size(), 2u);
    EXPECT_FALSE(model->itemIndex(take));
    EXPECT_TRUE(model->itemIndex(other)) << "never asked about, never removed";
    EXPECT_EQ(model->selection(), (std::set<UUID>{item(0).id, other}));
}

TEST_F(LibraryEdits, AnAnswerThatComesOnceATransferImportOrSaveRunsRemovesNothingAndSaysWhy) {
    struct Case {
        // A pointer to member lets one loop set each busy flag in turn.
        Published<bool> AppModel::*flag;
        std::string alert;
    };
    const Case cases[] = {
        {&AppModel::isSending, "Nothing was removed: a send is running. Remove the items again once it has ended."},
        {&AppModel::isReceiving,
         "Nothing was removed: a receive is running. Remove the items again once it has ended."},
        {&AppModel::isImporting,
         "Nothing was removed: an import is running. Remove the items again once it has ended."},
        {&AppModel::isExporting, "Nothing was removed: a save is running. Remove the items again once it has ended."},
    };
    add({namedItem("take.syx", TransferItem::Kind::sysEx, std::nullopt)});
    alerts->answersLater = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alert);
        // Clears the previous case's alert so alertMessage is compared only against this case's
        // sentence.
        model->dismissAlert();
        model->selection.set({item(0).id});
        alerts->pending.clear();
        model->removeSelected();
        ASSERT_EQ(alerts->pending.size(), 1u);
        ((*model).*c.flag).set(true);
        // The "Remove Unsaved" answer arrives while the flag is set, so the item stays and the
        // alert explains which job blocked it.
        alerts->pending[0](0);
        EXPECT_EQ(model->items().size(), 1u);
        EXPECT_EQ(model->alertMessage(), c.alert);
        ((*model).*c.flag).set(false);
    }
}

TEST_F(LibraryEdits, RemovingSavedItemsAsksNothingAndBusyRemovesNothing) {
    add({namedItem("a.wav"), namedItem("b.wav"), namedItem("c.wav", TransferItem::Kind::wav, std::nullopt),
         namedItem("d.wav", TransferItem::Kind::wav, std::nullopt)});
    model->selection.set({item(2).id, item(3).id});
    model->removeSelected(); // the question closed without an answer
    // With more than one unsaved item the message gives a count instead of a name.
    EXPECT_EQ(alerts->asked.at(0).message, "Remove 2 unsaved items?");
    EXPECT_EQ(model->items().size(), 4u);

    model->selection.set({item(0).id});
    // While an import runs, removing even a saved item does nothing and asks nothing.
    model->isImporting.set(true);
    model->removeSelected();
    EXPECT_EQ(model->items().size(), 4u);
    model->isImporting.set(false);
    model->removeSelected();
    // Only saved a.wav is selected, so it goes without a second question and b.wav moves to index
    // 0.
    EXPECT_EQ(alerts->asked.size(), 1u);
    ASSERT_EQ(model->items().size(), 3u);
    EXPECT_EQ(item(0).displayName, "b.wav");
}

// result holds the expected final name. std::nullopt means the rename is refused and sentence is
// the expected alert.
struct RenameCase {
    const char* current;
    const char* typed;
    std::optional<std::string> result; // none: refused with the sentence
    std::string sentence;
};

TEST_F(LibraryEdits, RenameRules) {
    const std::string slashes = "File names cannot contain slashes, colons, backslashes, or control characters.";
    const std::string base251(251, 'b');
    const std::string base252(252, 'b');
    // Traces: "Snare" gets the current ".wav" appended, and "snare.WAV" keeps its case because the
    // extension match ignores case. Surrounding spaces and newlines are trimmed. 251 bytes plus
    // ".wav" is 255 and passes, while 252 plus 4 is 256 and is refused. An item without an
    // extension ("take") accepts any typed one. ".wav" alone counts as a name without an
    // extension.
    const std::vector<RenameCase> cases{
        {"kick.wav", "Snare", "Snare.wav", {}},
        {"kick.wav", "snare.WAV", "snare.WAV", {}},
        {"kick.wav", "snare.aiff", std::nullopt, "Keep the .wav extension so the displayed type remains accurate."},
        {"kick.wav", "  hat \n", "hat.wav", {}},
        {"kick.wav", "a/b", std::nullopt, slashes},
        {"kick.wav", "a:b", std::nullopt, slashes},
        {"kick.wav", "a\\b", std::nullopt, slashes},
        {"kick.wav", "a\tb", std::nullopt, slashes},
        {"kick.wav", "a\u200Bb", std::nullopt, slashes},
        {"kick.wav", "snare.", std::nullopt, "File names cannot end with a period."},
        {"kick.wav", "   ", std::nullopt, "Enter a file name."},
        {"kick.wav", "..", std::nullopt, "Enter a file name."},
        {"kick.wav", base252.c_str(), std::nullopt, "File names must be 255 UTF-8 bytes or fewer."},
        {"kick.wav", base251.c_str(), base251 + ".wav", {}},
        {"take", "take.syx", "take.syx", {}},
        // A dot carrying a combining mark is no extension separator.
        {"kick.wav", "x.\u0301aif", "x.\u0301aif.wav", {}},
        {"kick.wav", ".wav", ".wav.wav", {}},
    };
    for (const RenameCase& c : cases) {
        SCOPED_TRACE(std::string(c.current) + " -> " + c.typed);
        // set replaces the whole list each case, so item(0) is a fresh kick.wav or take.
        model->items.set({namedItem(c.current)});
        model->dismissAlert();
        const bool renamed = model->renameItem(item(0).id, c.typed);
        EXPECT_EQ(renamed, c.result.has_value());
        if (c.result) {
            EXPECT_EQ(item(0).displayName, *c.result);
            EXPECT_EQ(model->statusText(), "Renamed item to " + *c.result);
        } else {
            EXPECT_EQ(item(0).displayName, c.current);
            EXPECT_EQ(model->alertMessage(), c.sentence);
        }
    }
}

TEST_F(LibraryEdits, NamesAreUniqueIgnoringCaseAndComposition) {
    add({namedItem("KICK.WAV"), namedItem("snare.wav"), namedItem("cafe\u0301.wav")});
    // Names compare ignoring case, so "kick.wav" collides with "KICK.WAV".
    EXPECT_FALSE(model->renameItem(item(1).id, "kick.wav"));
    EXPECT_EQ(model->alertMessage(), "Another item is already named kick.wav. Choose a unique name.");
    // The item's own name, in another case, is no collision.
    EXPECT_TRUE(model->renameItem(item(0).id, "Kick.wav"));
    // Composed and decomposed forms are the same name, as at save.
    EXPECT_FALSE(model->renameItem(item(1).id, "CAF\u00C9.wav"));
    // A refused rename leaves the name unchanged.
    EXPECT_EQ(item(1).displayName, "snare.wav");
    model->isSending.set(true);
    EXPECT_FALSE(model->renameItem(item(1).id, "other.wav"));
    EXPECT_EQ(model->alertMessage(), "Names cannot be edited during an active transfer.");
    model->isSending.set(false);
    // An id not in the list is refused.
    EXPECT_FALSE(model->renameItem(UUID::random(), "other.wav"));
}

TEST_F(LibraryEdits, RenameInASortedListMovesTheItem) {
    add({namedItem("a.wav"), namedItem("b.wav"), namedItem("c.wav")});
    // After sorting by file name, renaming a.wav to "d" makes it "d.wav", which moves to the last
    // position.
    model->toggleFileNameSort();
    EXPECT_TRUE(model->renameItem(item(0).id, "d"));
    EXPECT_EQ(item(2).displayName, "d.wav");
}

TEST_F(LibraryEdits, LoopAndChannelChangeOnlySelectedAudio) {
    add({namedItem("a.wav"), namedItem("b.aiff", TransferItem::Kind::aiff),
         namedItem("c.syx", TransferItem::Kind::sysEx), namedItem("d.wav")});
    // The sysEx c.syx is selected but only the audio kinds, wav and aiff, change. d.wav is not
    // selected.
    model->selection.set({item(0).id, item(1).id, item(2).id});
    model->updateSelectedLoopMode(TransferItem::LoopMode::forceOn);
    model->updateSelectedStereoMode(TransferItem::StereoMode::left);
    for (std::size_t i : {0u, 1u}) {
        EXPECT_EQ(item(i).loopMode, TransferItem::LoopMode::forceOn);
        EXPECT_EQ(item(i).stereoMode, TransferItem::StereoMode::left);
    }
    for (std::size_t i : {2u, 3u}) {
        // The defaults are Loop:File and a left-plus-right mix.
        EXPECT_EQ(item(i).loopMode, TransferItem::LoopMode::file);
        EXPECT_EQ(item(i).stereoMode, TransferItem::StereoMode::mix);
    }
    // A conversion in progress blocks the change.
    model->isConverting.set(true);
    model->updateSelectedLoopMode(TransferItem::LoopMode::forceOff);
    EXPECT_EQ(item(0).loopMode, TransferItem::LoopMode::forceOn);
}

// Returns the thrown exception's text, or a marker when nothing is thrown, so a mismatch shows
// which sentence came out.
std::string errorSentence(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

TEST(ExportNames, ExtensionMustMatchTheKind) {
    // The extension check ignores case, and ".sysx" is accepted for sysEx as well as ".syx".
    EXPECT_NO_THROW(AppModel::validateExportName("dump.SYSX", TransferItem::Kind::sysEx));
    EXPECT_EQ(errorSentence([] { AppModel::validateExportName("dump.mid", TransferItem::Kind::sysEx); }),
              "dump.mid needs a matching .syx, .sysx extension. Nothing was written; correct the name and retry.");
    EXPECT_EQ(errorSentence([] { AppModel::validateExportName("tone.aif", TransferItem::Kind::wav); }),
              "tone.aif needs a matching .wav, .wave extension. Nothing was written; correct the name and retry.");
    // An unknown kind gives the unsupported-type error, whatever the name.
    EXPECT_EQ(errorSentence([] { AppModel::validateExportName("x.aiff", TransferItem::Kind::unknown); }),
              AppModelError::of(AppModelError::Kind::unsupportedExportType).what());
    // The character rule applies to export names too, even when the extension matches.
    EXPECT_EQ(errorSentence([] { AppModel::validateExportName("a/b.syx", TransferItem::Kind::sysEx); }),
              "File names cannot contain slashes, colons, backslashes, or control characters.");
}

} // namespace
} // namespace q7::testing
