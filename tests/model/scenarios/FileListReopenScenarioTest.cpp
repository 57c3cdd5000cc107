/*
 * Follows a file list through save, quit and restart. Files are imported, one is renamed and given
 * modes, and the list is saved as a .q7 project. The model is then destroyed and started again,
 * and the project is imported once more. Seen reduces each item to its name, modes and data so
 * that lists can be compared whole.
 */
#include "model/scenarios/ScenarioBench.hpp"

#include "core/project/Q7ProjectCodec.hpp"

#include <gtest/gtest.h>

namespace q7::testing {
namespace {

using LoopMode = TransferItem::LoopMode;
using StereoMode = TransferItem::StereoMode;

struct Seen {
    std::string name;
    LoopMode loop;
    StereoMode stereo;
    Bytes data;
    friend bool operator==(const Seen&, const Seen&) = default;
};

std::vector<Seen> seen(const AppModel& model) {
    std::vector<Seen> result;
    for (const TransferItem& item : model.items()) {
        result.push_back({item.displayName, item.loopMode, item.stereoMode, *item.data});
    }
    return result;
}

TEST(FileListReopenScenario, TheSavedListAndTheReopenedListHoldTheSameItemsNamesAndModes) {
    ScenarioBench bench;
    bench.start({.reloadFiles = true});
    AppModel* model = bench.model.get();
    const auto kick = bench.folder.write("Kick.wav", wavFile());
    const auto pad = bench.folder.write("Pad.aif", aiffFile());
    const auto name = bench.folder.write("Name.syx", sysExFile());
    bench.importFiles({kick, pad, name});
    ASSERT_EQ(bench.names(), (std::vector<std::string>{"Kick.wav", "Pad.aif", "Name.syx"}));

    // Renaming keeps the extension, so the item is afterwards known as Strings.aif.
    ASSERT_TRUE(model->renameItem(bench.item("Pad.aif").id, "Strings"));
    bench.select({"Strings.aif"});
    model->updateSelectedLoopMode(LoopMode::forceOn);
    model->updateSelectedStereoMode(StereoMode::right);
    bench.select({"Kick.wav"});
    model->updateSelectedLoopMode(LoopMode::forceOff);
    model->samplePosition.set(42);
    const std::vector<Seen> before = seen(*model);
    ASSERT_EQ(before[1], (Seen{"Strings.aif", LoopMode::forceOn, StereoMode::right, aiffFile()}));

    const auto list = bench.folder.path() / "Session.q7";
    bench.harness.filePanels->saveAnswers.push_back(list);
    model->presentSaveProjectPanel();
    ASSERT_TRUE(bench.harness.runUntil([&] { return !model->isExporting(); }));
    EXPECT_EQ(model->statusText(), "Saved Session.q7");
    // The project records the original paths, not the new name, and maps the modes: forceOff
    // becomes disabled, forceOn enabled and right rightChannel, while untouched items get
    // useFileSetting and bothChannels.
    const Q7Project project{42,
                            {{kick, Q7LoopMode::disabled, Q7StereoMode::bothChannels},
                             {pad, Q7LoopMode::enabled, Q7StereoMode::rightChannel},
                             {name, Q7LoopMode::useFileSetting, Q7StereoMode::bothChannels}}};
    EXPECT_EQ(fileBytes(list), Q7ProjectCodec::encode(project, Q7ProjectFormat::legacyV0, list));

    // Quit: nothing is unsaved, so the application ends without a question.
    std::optional<bool> mayQuit;
    // The callback runs before the call returns, since mayQuit is checked on the very next line.
    model->shouldTerminateAfterUserConfirmation([&](bool decision) { mayQuit = decision; });
    ASSERT_EQ(mayQuit, true) << "answered at once, without a question";
    // Destroying the model and running to idle ends the first session before a second model is
    // started on the same harness and store.
    bench.model.reset();
    bench.harness.runUntilIdle();

    // Start again: the open files come back with their names and modes.
    bench.model = bench.harness.start({.automaticallyDetectTurbo = false});
    model = bench.model.get();
    EXPECT_EQ(seen(*model), before);
    EXPECT_EQ(model->statusText(), "Imported 3 items");

    // The saved file list brings the same files and modes; it keeps no names.
    model->selection.set({});
    bench.importFiles({list});
    ASSERT_EQ(model->items().size(), 6u);
    const std::vector<Seen> loaded = seen(*model);
    std::vector<Seen> expected = before;
    // The project keeps no names, so the renamed item comes back as Pad.aif; the three new items
    // follow the three already open.
    expected[1].name = "Pad.aif";
    EXPECT_EQ(std::vector<Seen>(loaded.begin() + 3, loaded.end()), expected);
    EXPECT_EQ(model->samplePosition(), 42);
}

} // namespace
} // namespace q7::testing
