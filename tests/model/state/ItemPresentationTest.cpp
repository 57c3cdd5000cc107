/*
 * These tests check the read-only views AppModel derives from its items, selection, sample
 * position, preferences and endpoints: list rows, type labels, selection texts, totals, DigiPRO
 * conversion help and the live and frozen transfer plans. The fixture stores preferences that pick
 * endpoints 5 and 6 before starting the model, using a mock transport that offers exactly those
 * endpoints. A show helper replaces the items and then the selection. Several tests change one
 * input at a time and read again, to prove the cached views never return values computed before
 * the change.
 */
#include "model/support/ItemFixtures.hpp"
#include "model/support/ModelHarness.hpp"
#include "midi/transport/MockMIDITransport.hpp"

#include <gtest/gtest.h>

namespace q7::testing {
namespace {

const std::string noSelection = "Select an item to inspect its file and transfer information.";
const std::string helpWithoutAudio =
    "Select one or more WAV or AIFF files to create DigiPRO SysEx files. Conversion does not transmit them.";

class ItemPresentation : public ::testing::Test {
protected:
    // The preferences and the migration flag are written before start, so the model reads them at
    // startup and the delay migration leaves the stored delay alone.
    void SetUp() override {
        AppPreferences preferences{.inputEndpointID = 5, .outputEndpointID = 6};
        preferences.save(*harness.store);
        harness.store->set(PreferenceKeys::openLoopDelayMigration(), true);
        // No passive Turbo detection: the plan's route shows the plain 1x status.
        model = harness.start({.transport = std::make_shared<MockMIDITransport>(
                                   MIDIEndpointSnapshot{{{.id = 5, .name = "In"}}, {{.id = 6, .name = "Out"}}}),
                               .automaticallyDetectTurbo = false});
    }

    // Puts items in the list and selects those at the given positions.
    void show(std::vector<TransferItem> items, std::vector<std::size_t> selected) {
        // Positions are turned into identifiers before the vector is moved into the model; at()
        // throws on a position past the end instead of selecting nothing.
        std::set<UUID> ids;
        for (const std::size_t i : selected) {
            ids.insert(items.at(i).id);
        }
        model->items.set(std::move(items));
        model->selection.set(std::move(ids));
    }

    ModelHarness harness;
    std::shared_ptr<AppModel> model;
};

TEST_F(ItemPresentation, EmptyList) {
    EXPECT_TRUE(model->listItems().empty());
    EXPECT_TRUE(model->itemIDs().empty());
    EXPECT_EQ(model->totalMessageCount(), 0);
    EXPECT_EQ(model->totalByteCount(), 0);
    EXPECT_EQ(model->selectedItem(), nullptr);
    EXPECT_EQ(model->selectedAudioSettingsItem(), nullptr);
    EXPECT_EQ(model->fileInfoText(), noSelection);
    EXPECT_EQ(model->digiPROConversionHelp(), helpWithoutAudio);
    EXPECT_FALSE(model->canConvertSelectionToDigiPRO());
    EXPECT_FALSE(model->liveTransferPlan());
}

// The send method decides the label before the item kind does: a WAV item with an MDS file method
// reads MDS machine. An AIFF item whose sample was lost and whose method is invalid still reads
// AIFF from its kind. The last two cases cover an unfinished SysEx and an unknown kind.
TEST_F(ItemPresentation, TypeLabelsByMethodThenKind) {
    TransferItem lostAudio = audioItem("lost.aif", TransferItem::Kind::aiff);
    lostAudio.audioSample.reset();
    lostAudio.sendMethod = TransferSendMethod::invalid("the audio conversion data is unavailable; re-import the file");
    TransferItem mdsAsWAV = audioItem("odd.wav");
    mdsAsWAV.sendMethod = TransferSendMethod::mdsFile({1});
    const std::pair<TransferItem, std::string> cases[] = {
        {sysExItem("machine.syx", mdsMachine()), "MDS machine"},
        {mdsAsWAV, "MDS machine"},
        {sysExItem("waves.syx", {digiPROMessage(1)}), "DigiPRO"},
        {sysExItem("os.syx", {{0xF0, 0x00, 0x20, 0x3C, 0x02, 0x00, 0x7E, 0x01, 0xF7},
                               {0xF0, 0x00, 0x20, 0x3C, 0x02, 0x00, 0x7F, 0x01, 0xF7}}),
         "Firmware"},
        {sysExItem("kit.syx", {{0xF0, 0x00, 0x20, 0x3C, 0x02, 0x00, 0x7F, 0x01, 0xF7}}), "Elektron data"},
        {sysExItem("dump.syx", sdsDump()), "SysEx"},
        {sysExItem("raw.syx", {fixtures::noteOnLikeSysEx}), "SysEx"},
        {analysedItem("broken.syx", TransferItem::Kind::sysEx, Bytes{0xF0}), "SysEx"},
        {audioItem("a.wav"), "WAV"},
        {lostAudio, "AIFF"},
        {analysedItem("set.q7", TransferItem::Kind::project, {}), "Q7"},
        {analysedItem("notes.txt", TransferItem::Kind::unknown, {}), "-"},
    };
    std::vector<TransferItem> items;
    for (const auto& [item, label] : cases) {
        items.push_back(item);
    }
    // The first item is given a failed state and progress 0.25, so the full row comparison below
    // shows both carried into the row.
    items[0].state = TransferItem::State::failed("no reply");
    items[0].progress = 0.25;
    show(items, {});
    ASSERT_EQ(model->listItems().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(model->listItems()[i].typeLabel, cases[i].second) << cases[i].first.displayName;
        EXPECT_EQ(model->itemIDs()[i], items[i].id);
    }
    EXPECT_EQ(model->listItems()[0], (TransferItem::ListPresentation{items[0].id, "machine.syx", items[0].byteCount,
                                                                    TransferItem::Kind::sysEx, "MDS machine",
                                                                    items[0].device, items[0].state, 0.25}));
}

TEST_F(ItemPresentation, SelectionTexts) {
    const TransferItem wav = audioItem("a.wav");
    TransferItem aiffOne = audioItem("b.aif", TransferItem::Kind::aiff);
    aiffOne.detail = "44,100 Hz";
    const TransferItem aiffTwo = audioItem("c.aif", TransferItem::Kind::aiff);
    TransferItem syx = sysExItem("d.syx", {fixtures::noteOnLikeSysEx});
    syx.detail = "1 message";
    const std::vector items{wav, aiffOne, syx, aiffTwo};
    const std::string twoAtZero = "Create 2 DigiPRO files \u2022 Positions 0\u20131 \u2022 List order";

    struct Case {
        std::string name;
        std::vector<std::size_t> selected;
        std::string info;
        std::string help; // empty: the plan's own
        const TransferItem* audioSettings;
    };
    // When several items are selected, one non-audio item is enough to switch to the count text
    // and the no-audio help. Selecting positions 3 and 1 still picks items[1] for audio settings,
    // because it comes first in list order. A single AIFF joins the plan line and its detail with
    // a newline, and a single SysEx shows just its detail.
    const Case cases[] = {
        {"nothing", {}, noSelection, helpWithoutAudio, nullptr},
        {"WAV and SysEx", {0, 2}, "2 items selected. Transfer details are shown below.", helpWithoutAudio, nullptr},
        {"three, one not audio", {1, 2, 3}, "3 items selected. Transfer details are shown below.", helpWithoutAudio,
         nullptr},
        {"two AIFF, list order", {3, 1}, twoAtZero, "", &items[1]},
        {"one AIFF", {1}, "Create 1 DigiPRO file \u2022 Position 0\n44,100 Hz", "", &items[1]},
        {"one SysEx", {2}, "1 message", helpWithoutAudio, nullptr},
    };
    for (const Case& c : cases) {
        show(items, c.selected);
        EXPECT_EQ(model->fileInfoText(), c.info) << c.name;
        // The expected help comes from a plan built at position 0, so these cases rely on the
        // model's sample position being 0 here.
        const auto plan = DigiPROConversionPlan::make(model->selectedItems(), 0);
        EXPECT_EQ(model->digiPROConversionHelp(), c.help.empty() ? plan->help : c.help) << c.name;
        EXPECT_EQ(model->canConvertSelectionToDigiPRO(), plan.has_value()) << c.name;
        if (c.audioSettings) {
            ASSERT_NE(model->selectedAudioSettingsItem(), nullptr) << c.name;
            EXPECT_EQ(model->selectedAudioSettingsItem()->id, c.audioSettings->id) << c.name;
        } else {
            EXPECT_EQ(model->selectedAudioSettingsItem(), nullptr) << c.name;
        }
        // selectedItem is non-null only when exactly one item is selected.
        EXPECT_EQ(model->selectedItem() != nullptr, c.selected.size() == 1) << c.name;
    }
}

TEST_F(ItemPresentation, SelectedItemsInListOrderAndLookups) {
    TransferItem first = sysExItem("a.syx", {fixtures::noteOnLikeSysEx});
    first.sourceURL = "/music/a.syx";
    const TransferItem second = audioItem("b.wav");
    // The selection is given as positions 1 then 0, yet selectedItems follows list order. An item
    // without a sourceURL has no file URL.
    show({first, second}, {1, 0});
    ASSERT_EQ(model->selectedItems().size(), 2u);
    EXPECT_EQ(model->selectedItems()[0].id, first.id);
    EXPECT_EQ(model->selectedItem(), nullptr) << "two identifiers selected";
    EXPECT_EQ(model->fileURL(first.id), std::filesystem::path("/music/a.syx"));
    EXPECT_EQ(model->fileURL(second.id), std::nullopt) << "not saved";
    EXPECT_EQ(model->fileURL(UUID::random()), std::nullopt);
    EXPECT_EQ(model->itemIndex(second.id), 1u);

    // A selection holding only an identifier that matches no item yields neither a selected item
    // nor any selected items.
    model->selection.set({UUID::random()});
    EXPECT_EQ(model->selectedItem(), nullptr) << "an identifier of no item";
    EXPECT_TRUE(model->selectedItems().empty());
}

TEST_F(ItemPresentation, TotalsCountDataBuffers) {
    TransferItem a = sysExItem("a.syx", {fixtures::noteOnLikeSysEx, fixtures::noteOnLikeSysEx});
    TransferItem b = audioItem("b.wav");
    // Totals come from the data buffers, so this mismatched byteCount must not show. The two SysEx
    // messages in a account for the whole message count of 2.
    b.byteCount = 1; // the data buffer counts, not the field
    show({a, b}, {});
    EXPECT_EQ(model->totalMessageCount(), 2);
    EXPECT_EQ(model->totalByteCount(), static_cast<std::int64_t>(a.data->size() + b.data->size()));
}

TEST_F(ItemPresentation, ConversionOutOfRangeAndWhileLocked) {
    show({audioItem("a.wav"), audioItem("b.wav")}, {0, 1});
    model->samplePosition.set(63);
    // Positions run 0…63, so two files starting at 63 would need 63 and 64 and are refused.
    // Starting at 4 they fit. While importing, conversion is blocked but the help still shows the
    // plan.
    const std::string problem = "DigiPRO positions are limited to 0\u202663; this ordered batch would use positions "
                                "63\u202664. Lower Sample Position or select fewer audio files.";
    EXPECT_EQ(model->fileInfoText(), problem);
    EXPECT_EQ(model->digiPROConversionHelp(), problem);
    EXPECT_FALSE(model->canConvertSelectionToDigiPRO());

    model->samplePosition.set(4);
    EXPECT_TRUE(model->canConvertSelectionToDigiPRO());
    model->isImporting.set(true);
    EXPECT_FALSE(model->canConvertSelectionToDigiPRO());
    EXPECT_TRUE(model->digiPROConversionHelp().starts_with("Create 2 DigiPRO files \u2022 Positions 4\u20135"));
}

// Every input of the cached views, changed once: what is read afterwards
// must be the new state, never the view computed before.
TEST_F(ItemPresentation, ViewsFollowEveryChangeTheyDependOn) {
    // Each input is changed once and the views are read right afterwards; a stale cache would
    // still return the earlier text, slot, delay, Turbo status or name.
    const TransferItem wav = audioItem("a.wav");
    show({wav}, {0});
    ASSERT_TRUE(model->liveTransferPlan());
    EXPECT_EQ(model->liveTransferPlan()->fullSummary,
              "1 audio file \u2192 SDS \u2022 Open loop \u2022 Device 0 \u2022 Slot 0 \u2022 1-tick delay \u2022 Output: Out");
    EXPECT_EQ(model->listItems().front().displayName, "a.wav");

    model->samplePosition.set(9);
    EXPECT_EQ(model->liveTransferPlan()->entries.front().destinationSlot, 9);
    EXPECT_TRUE(model->fileInfoText().starts_with("Create 1 DigiPRO file \u2022 Position 9\n"));

    AppPreferences preferences = model->preferences();
    preferences.delayTicks = 7;
    model->preferences.set(preferences);
    EXPECT_NE(model->liveTransferPlan()->fullSummary.find("7-tick delay"), std::string::npos);

    model->turboStatus.set("20x");
    EXPECT_EQ(model->liveTransferPlan()->turboStatus, "20x");

    MIDIEndpointSnapshot offline = model->endpoints();
    offline.outputs.front().isOnline = false;
    // Marking the only output offline must put a warning on the plan.
    model->endpoints.set(offline);
    ASSERT_TRUE(model->liveTransferPlan()->warning);

    model->items.modify([](std::vector<TransferItem>& items) {
        items.front().displayName = "renamed.wav";
        items.front().progress = 0.5;
    });
    EXPECT_EQ(model->listItems().front().displayName, "renamed.wav");
    EXPECT_EQ(model->listItems().front().progress, 0.5);
    EXPECT_EQ(model->liveTransferPlan()->entries.front().displayName, "renamed.wav");
    EXPECT_EQ(model->selectedItems().front().displayName, "renamed.wav");

    model->selection.set({});
    EXPECT_FALSE(model->liveTransferPlan());
    EXPECT_EQ(model->fileInfoText(), noSelection);

    model->items.set({});
    EXPECT_TRUE(model->listItems().empty());
    EXPECT_EQ(model->itemIndex(wav.id), std::nullopt);
}

// Only the modified row may be rebuilt: rows 0 and 2 must compare equal to their earlier values.
TEST_F(ItemPresentation, ChangingOneItemRebuildsItsRowOnly) {
    show({audioItem("a.wav"), audioItem("b.wav"), audioItem("c.wav")}, {1});
    const std::vector<TransferItem::ListPresentation> before = model->listItems();
    std::vector<std::optional<std::size_t>> heard;
    // Records changedItemIndex on each items notification. The expected sequence is 1 for a
    // single-row edit, and none both when an edit changes an identifier and when the whole list is
    // modified. modifyItem(7) after the list shrank to two items adds no entry.
    const auto token = model->observation.addObserver([&](AppModelProperty property) {
        if (property == AppModelProperty::items) {
            heard.push_back(model->changedItemIndex());
        }
    });
    model->modifyItem(1, [](TransferItem& item) {
        item.progress = 0.25;
        item.state = TransferItem::State::of(TransferItem::State::Kind::sending);
    });
    EXPECT_EQ(model->listItems()[0], before[0]);
    EXPECT_EQ(model->listItems()[1].progress, 0.25);
    EXPECT_EQ(model->listItems()[1].state.kind, TransferItem::State::Kind::sending);
    EXPECT_EQ(model->listItems()[2], before[2]);
    EXPECT_EQ(model->selectedItems().front().progress, 0.25) << "views of the selection are stale too";
    EXPECT_EQ(model->itemIndex(before[2].id), 2u);

    model->modifyItem(0, [](TransferItem& item) { item.id = UUID::random(); });
    EXPECT_EQ(model->itemIndex(before[0].id), std::nullopt) << "a new identifier counts as a change anywhere";
    model->items.modify([](std::vector<TransferItem>& items) { items.pop_back(); });
    model->modifyItem(7, [](TransferItem& item) { item.progress = 1; });
    EXPECT_EQ(heard, (std::vector<std::optional<std::size_t>>{1, std::nullopt, std::nullopt}));
    EXPECT_EQ(model->listItems().size(), 2u);
    // The token is removed so the closure, which captures locals by reference, is not called after
    // this test ends.
    model->observation.removeObserver(token);
}

// Setting the frozen plan sends exactly one notification, and the frozen copy keeps the plan after
// the selection is cleared, while the live plan disappears.
TEST_F(ItemPresentation, FrozenPlanIsPublished) {
    show({audioItem("a.wav")}, {0});
    PropertyLog log(*model);
    model->frozenTransferPlan.set(model->liveTransferPlan());
    EXPECT_EQ(log.count(AppModelProperty::frozenTransferPlan), 1u);
    model->selection.set({});
    EXPECT_TRUE(model->frozenTransferPlan()) << "the frozen plan ignores the selection";
    EXPECT_FALSE(model->liveTransferPlan());
}

} // namespace
} // namespace q7::testing
