/*
 * Tests saving the selected items of the app model. One selected item is written over the file
 * picked in a save panel, and several are written into a folder picked in an open panel. Both
 * paths end by pointing the items at their new files and recording them as open files. The
 * SaveSelected fixture builds the model with scripted panels and a hook that the export calls just
 * before it commits each entry, so tests can inspect staging entries, throw, or plant competing
 * files at that moment. Each test starts a save, drains the harness, then checks status, alert,
 * folder listing, contents, modes and item metadata.
 */
#include "core/base/TextualForm.hpp"
#include "midi/transport/MockMIDITransport.hpp"
#include "model/state/AppModelError.hpp"
#include "model/support/LibraryFixtures.hpp"
#include "model/support/ModelHarness.hpp"
#include "model/support/ScriptedFilePanels.hpp"
#include "platform/files/FileError.hpp"
#include "support/FileSystemCallSpy.hpp"
#include "support/ProcessFileLimits.hpp"
#include "support/ReadOnlyFolder.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <system_error>

namespace q7::testing {
namespace {

// Status expected after a failed save. The one exception is a single file already renamed into
// place whose folder could not be synchronised.
const std::string saveFailedStatus = "Save failed; existing files and item metadata were preserved";

// Builds a selectable item whose data holds the bytes of content. byteCount is taken from that
// data, so the default "payload" gives 7. Without arguments the item is SysEx.
TransferItem savableItem(std::string name, TransferItem::Kind kind = TransferItem::Kind::sysEx,
                         std::string content = "payload") {
    TransferItem item;
    item.displayName = std::move(name);
    item.kind = kind;
    item.data = std::make_shared<const Bytes>(content.begin(), content.end());
    item.byteCount = static_cast<std::int64_t>(item.data->size());
    return item;
}

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty range and so an
// empty string.
std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every name in folder, hidden ones included.
std::set<std::string> listing(const std::filesystem::path& folder) {
    std::set<std::string> names;
    // directory_iterator leaves out "." and "..", so the set holds only real entries. It throws if
    // the folder does not exist.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

class SaveSelected : public ::testing::Test {
protected:
    // The panels and the commit hook must be in the environment before AppModel::create, which
    // takes the environment by move. The harness drains the model's startup work before the
    // preferences are changed.
    void SetUp() override {
        auto environment = harness.environment();
        environment.filePanels = panels;
        // The lambda reads beforeCommit when it is called, not when it is created. Tests can
        // therefore assign beforeCommit after SetUp, and an unset hook lets every commit go ahead.
        environment.beforeCommittingExportEntry = [this](std::size_t index, const std::filesystem::path& file) {
            if (beforeCommit) {
                beforeCommit(index, file);
            }
        };
        model = AppModel::create(std::move(environment),
                                 {.transport = std::make_shared<MockMIDITransport>(MIDIEndpointSnapshot{})});
        harness.runUntilIdle();
        model->preferences.modify([](AppPreferences& preferences) { preferences.reloadFiles = true; });
    }

    // The paths the open-file records hold.
    std::vector<std::string> recordedPaths() const {
        // Returns an empty list when the store holds no records. If the stored JSON does not
        // decode, the EXPECT fails the test and value_or still gives an empty list to loop over.
        std::vector<std::string> paths;
        const std::optional<Bytes> json = model->preferencesStore().data(OpenFileKeys::records());
        if (!json) {
            return paths;
        }
        const std::optional<std::vector<PersistedOpenItem>> records = PersistedOpenItem::decode(*json);
        EXPECT_TRUE(records);
        for (const PersistedOpenItem& record : records.value_or(std::vector<PersistedOpenItem>{})) {
            paths.push_back(record.path);
        }
        return paths;
    }

    // Puts items in the list and selects them all.
    void addSelected(std::vector<TransferItem> added) {
        // The ids are taken from added, and the copies inserted into the list keep them. The
        // selection is replaced, not extended, so earlier items stay in the list unselected.
        std::set<UUID> ids;
        for (const TransferItem& item : added) {
            ids.insert(item.id);
        }
        model->items.modify([&](std::vector<TransferItem>& items) {
            items.insert(items.end(), added.begin(), added.end());
        });
        model->selection.set(std::move(ids));
    }
    // Replaces the list with one savable item for each name, all selected.
    void listOnlySelected(const std::vector<std::string>& names) {
        std::vector<TransferItem> added;
        for (const std::string& name : names) {
            added.push_back(savableItem(name));
        }
        // Clearing the list first means each loop case starts with only its own items in the list.
        model->items.set({});
        addSelected(added);
    }
    // index counts positions in the list as it is now. Removals done since the selection shift it.
    const TransferItem& item(std::size_t index) const { return model->items()[index]; }

    // Saves the selection into the fixture folder through the folder panel.
    void saveBatch() {
        // The folder answer is queued before the panel is presented. The file-list test shows that
        // a panel with no queued answer acts as cancelled.
        panels->openAnswers.push_back({folder.path()});
        model->presentSavePanel();
    }

    ModelHarness harness;
    std::shared_ptr<AppModel> model;
    // The model's environment and the tests share this object, so tests can queue answers and read
    // the requests after the model owns it.
    std::shared_ptr<ScriptedFilePanels> panels = std::make_shared<ScriptedFilePanels>();
    // Called with the entry's index and its final destination just before that entry is committed.
    // Throwing from it makes the save fail at that point.
    std::function<void(std::size_t, const std::filesystem::path&)> beforeCommit;
    FixtureFolder folder;
};

// A single item: the panel proposes the item's name, and the chosen existing file is replaced with
// no other file left behind. The item then takes the file's name, path and size, 3 bytes for
// "new".
TEST_F(SaveSelected, OneItemReplacesTheFileNamedInTheSavePanel) {
    const auto existing = folder.write("dump.syx", std::string("old contents"));
    addSelected({savableItem("take.syx", TransferItem::Kind::sysEx, "new")});
    panels->saveAnswers.push_back(existing);

    model->presentSavePanel();
    ASSERT_EQ(panels->saveRequests.size(), 1u);
    EXPECT_EQ(panels->saveRequests[0].nameFieldValue, "take.syx");
    // The export runs on queued work, so it is still in progress until the harness drains.
    EXPECT_TRUE(model->isExporting());
    EXPECT_EQ(model->statusText(), "Saving 1 item\u2026");

    harness.runUntilIdle();
    EXPECT_FALSE(model->isExporting());
    EXPECT_EQ(contents(existing), "new");
    EXPECT_EQ(listing(folder.path()), (std::set<std::string>{"dump.syx"}));
    EXPECT_EQ(item(0).displayName, "dump.syx");
    EXPECT_EQ(item(0).sourceURL, existing);
    EXPECT_EQ(item(0).byteCount, 3);
    EXPECT_EQ(model->statusText(), "Saved dump.syx");
    EXPECT_FALSE(model->alertMessage());
    // The saved item is now remembered as an open file.
    EXPECT_EQ(recordedPaths(), std::vector<std::string>{existing.string()});
}

// A file chosen in the save panel that is a link, as dotfile managers make
// them: the link stays and the file it leads to takes the item, keeping its mode.
TEST_F(SaveSelected, OneItemSavedOntoALinkReplacesTheFileItLeadsTo) {
    FixtureFolder dotfiles;
    const auto target = dotfiles.write("kit.syx", std::string("old contents"));
    // Mode 0640 on the target lets the check below show that the replacement keeps the mode of the
    // file it replaces.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    const auto link = folder.path() / "kit.syx";
    std::filesystem::create_symlink(target, link);
    addSelected({savableItem("take.syx", TransferItem::Kind::sysEx, "new")});
    panels->saveAnswers.push_back(link);

    model->presentSavePanel();
    harness.runUntilIdle();
    EXPECT_EQ(model->statusText(), "Saved kit.syx");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(contents(target), "new");
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(listing(dotfiles.path()), (std::set<std::string>{"kit.syx"}));
    // The item keeps the link's path, not the path the link resolves to.
    EXPECT_EQ(item(0).sourceURL, link) << "the item keeps the name the user chose";
}

TEST_F(SaveSelected, AFailedWriteNamesTheChosenFileAndLeavesNoTemporaryFile) {
    const auto existing = folder.write("dump.syx", std::string("old contents"));
    // 100 bytes against a 16-byte file size limit makes the write fail with EFBIG. The expected
    // alert is built from the chosen file's path, not from any temporary name.
    addSelected({savableItem("take.syx", TransferItem::Kind::sysEx, std::string(100, 'x'))});
    panels->saveAnswers.push_back(existing);
    {
        const testing_support::FileSizeLimit limit(16);
        model->presentSavePanel();
        harness.runUntilIdle();
    }
    EXPECT_EQ(model->statusText(), saveFailedStatus);
    EXPECT_EQ(model->alertMessage(),
              std::optional<std::string>(FileError::failed(FileError::Kind::write, existing.string(), EFBIG).what()));
    EXPECT_EQ(contents(existing), "old contents");
    EXPECT_EQ(listing(folder.path()), (std::set<std::string>{"dump.syx"}));
    // After a failed save the item is not pointed at the file.
    EXPECT_EQ(item(0).sourceURL, std::nullopt);
}

// One refusal raised while planning the save: the items to select, the name inside the folder
// (empty means the folder itself, as for a batch) and the exact alert.
struct PlanRefusal {
    std::vector<TransferItem> items;
    std::string destination; // inside the folder
    std::string alert;
};

TEST_F(SaveSelected, PlanningRefusalsWriteNothingAndChangeNothing) {
    // Cases: a WAV item given an .aif name, a name ending in a period, a batch holding an
    // unknown-kind item, a SysEx item named .wav, and an empty selection.
    const std::vector<PlanRefusal> cases{
        {{savableItem("take.wav", TransferItem::Kind::wav)},
         "take.aif",
         "take.aif needs a matching .wav, .wave extension. Nothing was written; correct the name and retry."},
        {{savableItem("take.syx")}, "take.", "File names cannot end with a period."},
        {{savableItem("a.syx"), savableItem("mystery", TransferItem::Kind::unknown), savableItem("b.syx")},
         "",
         "This item has no supported export type. Re-import it as SysEx, WAV, AIFF, or AIFC."},
        {{savableItem("a.syx"), savableItem("b.wav", TransferItem::Kind::sysEx)},
         "",
         "b.wav needs a matching .syx, .sysx extension. Nothing was written; correct the name and retry."},
        {{}, "x.syx", "Select at least one item to save."},
    };
    for (const PlanRefusal& c : cases) {
        SCOPED_TRACE(c.alert);
        model->items.set({});
        addSelected(c.items);
        model->dismissAlert();
        // The export generation is read before the call. An unchanged value afterwards shows that
        // no export was ever started.
        const std::uint64_t generation = model->generation(AppModel::Operation::exporting);
        // This calls the export directly, with no panel. Refusals come back at once, so the alert
        // is checked before the harness drains.
        model->exportSelectedFromUser(c.destination.empty() ? folder.path() : folder.path() / c.destination);
        EXPECT_EQ(model->alertMessage(), c.alert);
        EXPECT_FALSE(model->isExporting());
        EXPECT_EQ(model->generation(AppModel::Operation::exporting), generation);
        // Draining afterwards checks that no queued work writes into the folder later.
        harness.runUntilIdle();
        EXPECT_TRUE(listing(folder.path()).empty());
    }
}

struct BatchRefusal {
    std::vector<std::string> names;
    std::vector<std::string> existing; // files already in the folder
    std::string alert;
};

TEST_F(SaveSelected, BatchRefusalsLeaveTheFolderAsItWas) {
    // Cases: names differing only in case, composed and decomposed forms of the same accented
    // name, and an existing file differing only in case. The last case, with a hidden ".b.SYX"
    // present, is expected to succeed.
    const std::vector<BatchRefusal> cases{
        {{"Kick.syx", "snare.syx", "kick.SYX"},
         {},
         "Kick.syx and kick.SYX resolve to the same destination name. Rename one item before saving; nothing was "
         "written."},
        // The same rule as rename: composed and decomposed forms are one name.
        {{"Caf\u00e9.syx", "Cafe\u0301.syx"},
         {},
         "Caf\u00e9.syx and Cafe\u0301.syx resolve to the same destination name. Rename one item before saving; "
         "nothing was written."},
        {{"snare.syx", "kick.syx"},
         {"KICK.syx"},
         "KICK.syx already exists in the chosen folder. Move it, rename the item, or choose another folder; nothing "
         "was overwritten."},
        {{"a.syx", "b.syx"},
         {".b.SYX"},
         {}}, // hidden files count, but only under their own name: this batch goes through
    };
    for (const BatchRefusal& c : cases) {
        SCOPED_TRACE(c.names.front());
        // Each case gets a fresh folder, so the files of one case never meet the next.
        FixtureFolder target;
        for (const std::string& name : c.existing) {
            target.write(name, std::string("keep"));
        }
        listOnlySelected(c.names);
        model->dismissAlert();
        const std::set<std::string> before = listing(target.path());

        model->exportSelectedFromUser(target.path());
        harness.runUntilIdle();
        // An empty alert marks the case that must succeed, writing both of its files.
        if (c.alert.empty()) {
            EXPECT_EQ(model->statusText(), "Saved 2 files");
            continue;
        }
        EXPECT_EQ(model->alertMessage(), c.alert);
        EXPECT_EQ(model->statusText(), saveFailedStatus);
        // The listing taken before the save must be unchanged, so no staging entry or partial file
        // is left.
        EXPECT_EQ(listing(target.path()), before);
        for (const std::string& name : c.existing) {
            EXPECT_EQ(contents(target.path() / name), "keep");
        }
        for (const TransferItem& entry : model->items()) {
            EXPECT_FALSE(entry.sourceURL);
        }
    }
}

// A path to an existing regular file, given as the batch folder, is refused by name and the file
// keeps its contents.
TEST_F(SaveSelected, AFileGivenAsTheFolderIsRefused) {
    const auto notes = folder.write("notes.txt", std::string("x"));
    addSelected({savableItem("a.syx"), savableItem("b.syx")});
    model->exportSelectedFromUser(notes);
    harness.runUntilIdle();
    EXPECT_EQ(model->alertMessage(), "notes.txt is not a folder. Choose an existing writable folder.");
    EXPECT_EQ(model->statusText(), saveFailedStatus);
    EXPECT_EQ(contents(notes), "x");
}

// "notes.txt/.." is no folder at all; its text without the last two
// components names a folder that exists, which must not be blamed.
TEST_F(SaveSelected, AFolderEndingInDotDotThatIsNoFolderIsNamedAsGiven) {
    const auto notes = folder.write("notes.txt", std::string("x"));
    addSelected({savableItem("a.syx"), savableItem("b.syx")});
    model->exportSelectedFromUser(notes / "..");
    harness.runUntilIdle();
    // The alert repeats the path exactly as passed, ".." included.
    EXPECT_EQ(model->alertMessage(), (notes / "..").string() + " is not a folder. Choose an existing writable folder.");
    EXPECT_EQ(contents(notes), "x");
}

// A batch of three kinds. The folder panel asks for one directory, which it may create. At each
// commit the test looks for a hidden staging entry in the target folder. At the end only the three
// saved names remain, each item points at its file, and three open-file records exist.
TEST_F(SaveSelected, ABatchIsStagedPrivatelyAndThenPointsTheItemsAtTheirFiles) {
    addSelected({savableItem("a.syx", TransferItem::Kind::sysEx, "A"),
                 savableItem("b.wav", TransferItem::Kind::wav, "B"), savableItem("c.aif", TransferItem::Kind::aiff, "C")});
    std::vector<std::string> stagingNames;
    std::vector<unsigned> stagingModes;
    // The hook runs before each of the three commits and records every staging entry present then.
    // Three names therefore mean one entry was seen at every commit.
    beforeCommit = [&](std::size_t, const std::filesystem::path&) {
        for (const std::string& name : listing(folder.path())) {
            struct stat status {};
            if (name.starts_with(".q7modern-export-") && ::stat((folder.path() / name).c_str(), &status) == 0) {
                stagingNames.push_back(name);
                stagingModes.push_back(status.st_mode & 07777);
            }
        }
    };

    saveBatch();
    ASSERT_EQ(panels->openRequests.size(), 1u);
    EXPECT_EQ(panels->openRequests[0], (OpenPanelRequest{.title = "Choose Folder for Selected Files",
                                                          .allowsMultipleSelection = false,
                                                          .canChooseFiles = false,
                                                          .canChooseDirectories = true,
                                                          .canCreateDirectories = true}));
    EXPECT_EQ(model->statusText(), "Saving 3 items\u2026");
    harness.runUntilIdle();

    EXPECT_EQ(model->statusText(), "Saved 3 files");
    EXPECT_EQ(listing(folder.path()), (std::set<std::string>{"a.syx", "b.wav", "c.aif"}));
    EXPECT_EQ(contents(folder.path() / "a.syx"), "A");
    EXPECT_EQ(contents(folder.path() / "c.aif"), "C");
    ASSERT_EQ(stagingNames.size(), 3u);
    // The expected length is the prefix plus 36 characters plus ".tmp".
    EXPECT_EQ(stagingNames[0].size(), std::string(".q7modern-export-").size() + 36 + std::string(".tmp").size());
    EXPECT_TRUE(stagingNames[0].ends_with(".tmp"));
    // The staging entry has mode 0700, so only the owner can reach it.
    EXPECT_EQ(stagingModes[0], 0700u);
    EXPECT_EQ(item(0).displayName, "a.syx");
    EXPECT_EQ(item(0).sourceURL, folder.path() / "a.syx");
    EXPECT_EQ(item(2).sourceURL, folder.path() / "c.aif");
    EXPECT_EQ(recordedPaths().size(), 3u);
}

// The throw at index 1 comes after a.syx has been moved in. The rollback removes it, so the folder
// ends empty, the exception text appears inside the alert, and no items are recorded or pointed at
// files.
TEST_F(SaveSelected, AFailedSecondMoveTakesBackTheFirstAndKeepsTheItems) {
    addSelected({savableItem("a.syx"), savableItem("b.syx"), savableItem("c.syx")});
    beforeCommit = [](std::size_t index, const std::filesystem::path&) {
        if (index == 1) {
            throw std::runtime_error("disk unplugged");
        }
    };
    saveBatch();
    harness.runUntilIdle();
    EXPECT_EQ(model->alertMessage(), "The batch could not be completed (disk unplugged). Files created by this "
                                     "attempt were removed and item metadata was preserved.");
    EXPECT_EQ(model->statusText(), saveFailedStatus);
    EXPECT_TRUE(listing(folder.path()).empty());
    EXPECT_EQ(item(0).displayName, "a.syx");
    EXPECT_FALSE(item(0).sourceURL);
    EXPECT_TRUE(recordedPaths().empty());
}

// Just before b.syx is moved, the hook writes a file at b.syx's destination. The move must not
// replace it: the save fails with the system's "File exists" text, a.syx is taken back, and only
// the other file remains.
TEST_F(SaveSelected, AFileThatAppearsBeforeItsMoveIsNeverReplaced) {
    addSelected({savableItem("a.syx"), savableItem("b.syx")});
    beforeCommit = [](std::size_t index, const std::filesystem::path& destination) {
        if (index == 1) {
            // The temporary ofstream writes and closes at the end of the statement, before the
            // hook returns.
            std::ofstream(destination) << "someone else's";
        }
    };
    saveBatch();
    harness.runUntilIdle();
    EXPECT_EQ(listing(folder.path()), (std::set<std::string>{"b.syx"}));
    EXPECT_EQ(contents(folder.path() / "b.syx"), "someone else's");
    ASSERT_TRUE(model->alertMessage());
    EXPECT_TRUE(model->alertMessage()->starts_with("The batch could not be completed (")) << *model->alertMessage();
    EXPECT_NE(model->alertMessage()->find("File exists"), std::string::npos) << *model->alertMessage();
}

// At index 2, a.syx and b.syx are already moved. Turning each into a folder with contents makes
// their removal fail. The alert lists them in reverse order of moving, b.syx and then a.syx, while
// the staging entry is still removed.
TEST_F(SaveSelected, MovedFilesThatCannotBeRemovedAreNamedLastMovedFirst) {
    addSelected({savableItem("a.syx"), savableItem("b.syx"), savableItem("c.syx")});
    beforeCommit = [](std::size_t index, const std::filesystem::path& destination) {
        if (index == 2) {
            // Moved files that became folders with contents cannot be unlinked.
            for (const char* name : {"a.syx", "b.syx"}) {
                const auto moved = destination.parent_path() / name;
                std::filesystem::remove(moved);
                std::filesystem::create_directories(moved / "inside");
            }
            throw std::runtime_error("stop");
        }
    };
    saveBatch();
    harness.runUntilIdle();
    EXPECT_EQ(model->alertMessage(), "The batch failed and these new files could not be removed: b.syx, a.syx. "
                                     "Existing files and item metadata were preserved; inspect the folder before "
                                     "retrying.");
    EXPECT_EQ(model->statusText(), saveFailedStatus);
    // The staging folder is gone all the same.
    EXPECT_EQ(listing(folder.path()), (std::set<std::string>{"a.syx", "b.syx"}));
}

// While a batch runs, a direct export is refused with an alert. No panel opens either: one open
// request in total and no save request.
TEST_F(SaveSelected, OneSaveAtATime) {
    addSelected({savableItem("a.syx"), savableItem("b.syx")});
    saveBatch();
    ASSERT_TRUE(model->isExporting());

    model->exportSelectedFromUser(folder.path());
    EXPECT_EQ(model->alertMessage(), "A save is already in progress. Wait for it to finish before saving again.");
    model->presentSavePanel();
    model->selection.set({});
    model->presentSavePanel(); // would be the file-list save
    model->presentSaveProjectPanel();
    EXPECT_EQ(panels->openRequests.size(), 1u);
    EXPECT_TRUE(panels->saveRequests.empty());

    harness.runUntilIdle();
    EXPECT_EQ(model->statusText(), "Saved 2 files");
}

// The first call has no queued answer, so the save panel counts as cancelled and no export starts.
// With nothing selected, the file-list save refuses an item that holds data but has no file, and
// it does so before showing any panel.
TEST_F(SaveSelected, NothingSelectedSavesTheFileListAndACancelledPanelDoesNothing) {
    addSelected({savableItem("a.syx")});
    model->presentSavePanel(); // cancelled
    ASSERT_EQ(panels->saveRequests.size(), 1u);
    EXPECT_FALSE(model->isExporting());

    model->selection.set({});
    model->presentSavePanel();
    // The list holds an unsaved item: the file-list save refuses it.
    EXPECT_EQ(model->alertMessage(),
              "Entry 1 has received data that must be saved before it can be referenced by a Q7 project.");
    EXPECT_EQ(panels->saveRequests.size(), 1u);
}

// The first item is removed after the export has started. Both files are still written, but at
// commit only the remaining item gets its path.
TEST_F(SaveSelected, ItemsRemovedWhileSavingAreSkippedWhenTheSaveCommits) {
    addSelected({savableItem("a.syx"), savableItem("b.syx")});
    saveBatch();
    model->items.modify([](std::vector<TransferItem>& items) { items.erase(items.begin()); });
    harness.runUntilIdle();
    EXPECT_EQ(model->statusText(), "Saved 2 files");
    ASSERT_EQ(model->items().size(), 1u);
    EXPECT_EQ(item(0).sourceURL, folder.path() / "b.syx");
}

// One permission case: the umask in force during the save, the mode of an existing file that a
// single save replaces, and the expected final mode bits.
struct SavedMode {
    std::string label;
    std::vector<std::string> names; // one: a single file; more: a batch
    mode_t umask;
    std::optional<mode_t> existing; // a single save replaces a file of this mode
    unsigned expected;
};

// Saved files are the user's documents: they get the usual permissions, not
// those of the program's private files.
TEST_F(SaveSelected, SavedFilesGetTheUsualPermissions) {
    // New files get 0666 with the umask bits cleared: 022 gives 0644 and 027 gives 0640. A
    // replacement keeps the old file's mode whatever the umask, so under 077 a 0644 file stays
    // 0644.
    const std::vector<SavedMode> cases{
        {"new file", {"a.syx"}, 022, std::nullopt, 0644},
        {"new file, stricter umask", {"a.syx"}, 027, std::nullopt, 0640},
        {"replaces a 0644 file", {"a.syx"}, 077, 0644, 0644},
        {"replaces a 0640 file", {"a.syx"}, 022, 0640, 0640},
        {"batch", {"a.syx", "b.syx"}, 022, std::nullopt, 0644},
        {"batch, stricter umask", {"a.syx", "b.syx"}, 027, std::nullopt, 0640},
    };
    for (const SavedMode& c : cases) {
        SCOPED_TRACE(c.label);
        FixtureFolder target;
        listOnlySelected(c.names);
        if (c.existing) {
            target.write(c.names.front(), std::string("old"));
            ASSERT_EQ(::chmod((target.path() / c.names.front()).c_str(), *c.existing), 0);
        }
        {
            // The umask applies only while this save runs and drains.
            const testing_support::Umask mask(c.umask);
            // One name saves to a file path; more names save to the folder.
            model->exportSelectedFromUser(c.names.size() == 1 ? target.path() / c.names.front() : target.path());
            harness.runUntilIdle();
        }
        ASSERT_EQ(listing(target.path()), std::set<std::string>(c.names.begin(), c.names.end()));
        for (const std::string& name : c.names) {
            struct stat status {};
            ASSERT_EQ(::stat((target.path() / name).c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 07777, c.expected) << name;
            EXPECT_EQ(contents(target.path() / name), "payload");
        }
    }
}

// 251 'k' plus ".syx" is 255 bytes, and the shorter name is 248 bytes. Both must save, alone as
// one file and together in a batch, with no alert.
TEST_F(SaveSelected, NamesOfUpTo255BytesAreSaved) {
    const std::string longest = std::string(251, 'k') + ".syx";
    const std::string shorter = std::string(244, 's') + ".syx";
    addSelected({savableItem(longest)});
    model->exportSelectedFromUser(folder.path() / longest);
    harness.runUntilIdle();
    EXPECT_EQ(model->statusText(), "Saved " + longest);
    EXPECT_FALSE(model->alertMessage());

    FixtureFolder batch;
    model->items.set({});
    addSelected({savableItem(longest), savableItem(shorter)});
    model->exportSelectedFromUser(batch.path());
    harness.runUntilIdle();
    EXPECT_EQ(model->statusText(), "Saved 2 files");
    EXPECT_FALSE(model->alertMessage());
    EXPECT_EQ(listing(batch.path()), (std::set<std::string>{longest, shorter}));
}

// Another user must not read a save while it is written: every temporary
// file and folder is as closed as the file saved from the moment it exists.
TEST_F(SaveSelected, NothingWrittenIsOpenToMoreThanTheFileSaved) {
    // Under umask 022 a new file would be 0644, while the file being replaced is 0600.
    const testing_support::Umask mask(022);
    const auto existing = folder.write("private.syx", std::string("old"));
    ASSERT_EQ(::chmod(existing.c_str(), 0600), 0);
    addSelected({savableItem("take.syx")});
    {
        const testing_support::FileSystemCallSpy spy;
        model->exportSelectedFromUser(existing);
        harness.runUntilIdle();
        // Replacing the file makes exactly one temporary, and its mode has no bit outside 0600, so
        // it is never wider than the file it replaces.
        ASSERT_EQ(spy.temporaries().size(), 1u);
        EXPECT_EQ(spy.temporaries()[0].mode & ~0600u, 0u) << std::oct << spy.temporaries()[0].mode;
    }
    EXPECT_EQ(model->statusText(), "Saved private.syx");

    FixtureFolder batch;
    model->items.set({});
    addSelected({savableItem("a.syx"), savableItem("b.syx")});
    // The batch makes two temporaries. Each stays within 0644, the mode umask 022 gives a saved
    // file, and each sits inside a staging folder of mode 0700.
    const testing_support::FileSystemCallSpy spy;
    model->exportSelectedFromUser(batch.path());
    harness.runUntilIdle();
    EXPECT_EQ(model->statusText(), "Saved 2 files");
    ASSERT_EQ(spy.temporaries().size(), 2u);
    for (const auto& temporary : spy.temporaries()) {
        EXPECT_EQ(temporary.mode & ~0644u, 0u) << std::oct << temporary.mode;
        EXPECT_EQ(temporary.folderMode, 0700u) << "the staging folder";
    }
}

// A save reported done must outlast a power cut: the folder of the file
// saved reaches the disk once the file has its name there.
TEST_F(SaveSelected, TheSavedNamesReachTheDiskBeforeTheSaveIsReported) {
    struct Case {
        const char* label;
        std::vector<std::string> names; // one: a single file; more: a batch
    };
    // Every sync of the target folder takes a listing. The last listing must already hold every
    // saved name, and afterwards the folder holds exactly those names.
    for (const Case& c : {Case{"one file", {"a.syx"}}, Case{"a batch", {"a.syx", "b.syx", "c.syx"}}}) {
        SCOPED_TRACE(c.label);
        FixtureFolder target;
        listOnlySelected(c.names);
        std::vector<std::set<std::string>> listedWhenSynchronised;
        testing_support::FileSystemCallSpy spy;
        spy.onFolderSync([&](const std::filesystem::path& synchronised) {
            if (synchronised == target.path()) {
                listedWhenSynchronised.push_back(listing(target.path()));
            }
        });
        model->exportSelectedFromUser(c.names.size() == 1 ? target.path() / c.names.front() : target.path());
        harness.runUntilIdle();
        ASSERT_FALSE(listedWhenSynchronised.empty()) << "the folder was never synchronised";
        std::set<std::string> saved(c.names.begin(), c.names.end());
        // std::includes needs both ranges sorted, which std::set provides.
        EXPECT_TRUE(std::includes(listedWhenSynchronised.back().begin(), listedWhenSynchronised.back().end(),
                                  saved.begin(), saved.end()))
            << "synchronised before the last file had its name";
        EXPECT_EQ(listing(target.path()), saved);
    }
}

// A folder that may be written but not read (a drop box) cannot be opened to
// be synchronised: the save goes through, and the file system that holds the
// folder reaches the disk through the last file that got its name there.
TEST_F(SaveSelected, AFolderThatCannotBeOpenedIsMadeToLastThroughTheFilesSaved) {
    struct Case {
        const char* label;
        std::vector<std::string> names; // one: a single file; more: a batch
        std::string status;
    };
    // Syncs of the target folder fail with EACCES, yet the save succeeds without an alert. The spy
    // then reports exactly one file system synchronised, reached through the canonical path of the
    // last name saved.
    for (const Case& c : {Case{"one file", {"a.syx"}, "Saved a.syx"},
                          Case{"a batch", {"a.syx", "b.syx", "c.syx"}, "Saved 3 files"}}) {
        SCOPED_TRACE(c.label);
        FixtureFolder target;
        listOnlySelected(c.names);
        testing_support::FileSystemCallSpy spy;
        spy.failFolderSyncs(target.path(), EACCES);
        model->exportSelectedFromUser(c.names.size() == 1 ? target.path() / c.names.front() : target.path());
        harness.runUntilIdle();
        EXPECT_EQ(model->statusText(), c.status);
        EXPECT_FALSE(model->alertMessage());
        EXPECT_EQ(spy.fileSystemsSynchronizedThrough(),
                  std::vector{std::filesystem::canonical(target.path() / c.names.back())});
    }
}

// A single file is in place once renamed, replacing the previous one: a
// folder that would not synchronise then leaves it there, not sure to outlast
// a power cut, and the status says so rather than that anything was
// preserved. A batch takes back its moves, so there the previous state holds.
TEST_F(SaveSelected, AFolderThatCannotKeepTheNamesOnDiskFailsTheSaveAndSaysSo) {
    // Folder syncs here fail with EIO. The single save has already replaced the file with "new",
    // so the status says it was saved but not made durable. The alert is the folder-sync error
    // naming the file, and the item is not pointed at it.
    const auto existing = folder.write("a.syx", std::string("old"));
    const std::string syncFailure =
        FileError::failed(FileError::Kind::synchronizeFolder, existing.string(), EIO).what();
    testing_support::FileSystemCallSpy spy;
    spy.failFolderSyncs(folder.path(), EIO);

    addSelected({savableItem("take.syx", TransferItem::Kind::sysEx, "new")});
    model->exportSelectedFromUser(existing);
    harness.runUntilIdle();
    EXPECT_EQ(model->statusText(),
              "Saved a.syx, but it could not be made durable on disk; item metadata was preserved");
    EXPECT_EQ(model->alertMessage(), syncFailure);
    EXPECT_EQ(contents(existing), "new");
    EXPECT_FALSE(item(0).sourceURL);

    FixtureFolder batch;
    model->items.set({});
    // The earlier alert is cleared so the batch's alert is the one compared.
    model->dismissAlert();
    addSelected({savableItem("a.syx"), savableItem("b.syx")});
    // The spy now fails syncs of the batch folder as well. The batch aborts and takes back its
    // moves, and its alert quotes b.syx, the last name placed, with the EIO message.
    spy.failFolderSyncs(batch.path(), EIO);
    model->exportSelectedFromUser(batch.path());
    harness.runUntilIdle();
    EXPECT_EQ(model->statusText(), saveFailedStatus);
    EXPECT_EQ(model->alertMessage(),
              "The batch could not be completed (Q7Desk could not save to disk the folder that holds " +
                  q7::quoted((batch.path() / "b.syx").string()) +
                  ", so a power cut could still undo the change: " + std::generic_category().message(EIO) +
                  " (error 5)). Files created by this attempt were removed and item metadata was preserved.");
    EXPECT_TRUE(listing(batch.path()).empty());
    EXPECT_FALSE(item(0).sourceURL);
}

// The staging folder and the temporary files mean nothing to the user: every
// failure names the file or the folder they chose.
TEST_F(SaveSelected, FailuresNameTheFilesAndFoldersTheUserChose) {
    // Under an 8-byte limit, small.syx with 7 bytes fits but big1.syx with 100 bytes fails with
    // EFBIG. The alert names big1.syx inside the chosen folder, and small.syx is taken back as
    // well.
    addSelected({savableItem("small.syx"), savableItem("big1.syx", TransferItem::Kind::sysEx, std::string(100, 'x'))});
    {
        const testing_support::FileSizeLimit limit(8);
        saveBatch();
        harness.runUntilIdle();
    }
    EXPECT_EQ(model->statusText(), saveFailedStatus);
    const FileError tooLarge = FileError::failed(FileError::Kind::write, (folder.path() / "big1.syx").string(), EFBIG);
    EXPECT_EQ(model->alertMessage(), std::string(tooLarge.what()));
    EXPECT_TRUE(listing(folder.path()).empty());

    FixtureFolder locked;
    const auto existing = locked.write("kit.syx", std::string("old"));
    // Makes the folder read-only. A process still able to write there skips the rest of the test.
    const testing_support::ReadOnlyFolder readOnly(locked.path());
    if (!readOnly.isEffective()) {
        GTEST_SKIP() << "this process may write in a read-only folder";
    }
    // The errno of a real mkdir in the locked folder is what the expected alerts carry, so the
    // checks hold whatever errno the platform gives.
    const int refusal = ::mkdir((locked.path() / "probe").c_str(), 0700) == 0 ? 0 : errno;
    ASSERT_NE(refusal, 0);
    model->dismissAlert();
    // A batch into the read-only folder fails when creating the staging folder, and the alert
    // names the chosen folder.
    model->exportSelectedFromUser(locked.path());
    harness.runUntilIdle();
    const FileError noStagingFolder =
        FileError::failed(FileError::Kind::createStagingFolder, locked.path().string(), refusal);
    EXPECT_EQ(model->alertMessage(), std::string(noStagingFolder.what()));

    model->dismissAlert();
    model->items.set({});
    addSelected({savableItem("take.syx", TransferItem::Kind::sysEx, "new")});
    // A single save into the same folder fails when creating the replacement. The alert names the
    // existing file, which keeps "old".
    model->exportSelectedFromUser(existing);
    harness.runUntilIdle();
    EXPECT_EQ(model->alertMessage(),
              std::string(FileError::failed(FileError::Kind::createReplacement, existing.string(), refusal).what()));
    EXPECT_EQ(contents(existing), "old");
}

// The panels are not modal: while one is open, an import, a finished receive
// or a file creation may select other items, and items may go away. The save
// is about the items selected when the panel opened.
class SaveAnsweredLater : public SaveSelected {
protected:
    // With answersLater set after the base SetUp, the panels keep each request's callback in
    // pendingSave or pendingOpen until a test invokes it.
    void SetUp() override {
        SaveSelected::SetUp();
        panels->answersLater = true;
    }

    // Imports a file the way a second start hands it over; the import
    // selects what it adds.
    void importMeanwhile(const std::string& name) {
        // The import selects what it adds, so it replaces the selection that was current when the
        // panel opened.
        model->importFromUser({incoming.write(name, Bytes{0xF0, 0x7D, 0x01, 0xF7})});
        harness.runUntilIdle();
    }

    void answerSave(const std::filesystem::path& destination) {
        // Exactly one pending answer must exist. The callback gets the destination, and draining
        // runs the save it starts.
        ASSERT_EQ(panels->pendingSave.size(), 1u);
        panels->pendingSave.front()(destination);
        harness.runUntilIdle();
    }
    void answerFolder(const std::filesystem::path& chosen) {
        ASSERT_EQ(panels->pendingOpen.size(), 1u);
        panels->pendingOpen.front()({chosen});
        harness.runUntilIdle();
    }
    // Returns the first item with that name, or null. The pointer is into the current list.
    const TransferItem* named(const std::string& displayName) const {
        for (const TransferItem& entry : model->items()) {
            if (entry.displayName == displayName) {
                return &entry;
            }
        }
        return nullptr;
    }

    FixtureFolder incoming;
};

// kick's id is taken before the import changes the selection. After the answer, the item with that
// id is saved and pointed at the file, while the imported item keeps its incoming path.
TEST_F(SaveAnsweredLater, OneItemIsSavedEvenWhenAnImportSelectedAnotherMeanwhile) {
    addSelected({savableItem("kick.syx", TransferItem::Kind::sysEx, "KICK")});
    const UUID kick = item(0).id;
    model->presentSavePanel();
    importMeanwhile("other.syx");
    ASSERT_EQ(model->items().size(), 2u);
    ASSERT_FALSE(model->selection().contains(kick));

    answerSave(folder.path() / "kick.syx");
    EXPECT_EQ(model->statusText(), "Saved kick.syx");
    EXPECT_FALSE(model->alertMessage());
    EXPECT_EQ(contents(folder.path() / "kick.syx"), "KICK");
    const TransferItem* saved = named("kick.syx");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->id, kick);
    EXPECT_EQ(saved->sourceURL, folder.path() / "kick.syx");
    ASSERT_TRUE(named("other.syx"));
    EXPECT_EQ(named("other.syx")->sourceURL, incoming.path() / "other.syx");
}

// After the panel opens, c and d are added and selected. The answer still saves only a and b, so
// items 2 and 3 get no path.
TEST_F(SaveAnsweredLater, APairIsSavedEvenWhenTheSelectionBecameAnotherPair) {
    addSelected({savableItem("a.syx", TransferItem::Kind::sysEx, "A"),
                 savableItem("b.syx", TransferItem::Kind::sysEx, "B")});
    model->presentSavePanel();
    addSelected({savableItem("c.syx", TransferItem::Kind::sysEx, "C"),
                 savableItem("d.syx", TransferItem::Kind::sysEx, "D")});

    answerFolder(folder.path());
    EXPECT_EQ(model->statusText(), "Saved 2 files");
    EXPECT_EQ(listing(folder.path()), (std::set<std::string>{"a.syx", "b.syx"}));
    EXPECT_EQ(contents(folder.path() / "a.syx"), "A");
    EXPECT_EQ(contents(folder.path() / "b.syx"), "B");
    EXPECT_TRUE(item(0).sourceURL);
    EXPECT_TRUE(item(1).sourceURL);
    EXPECT_FALSE(item(2).sourceURL);
    EXPECT_FALSE(item(3).sourceURL);
}

struct RemovedMeanwhile {
    std::vector<std::string> asked;   // selected when the panel opened
    std::vector<std::string> removed; // removed before it was answered
    std::set<std::string> written;
    std::string status;
    std::optional<std::string> alert;
};

TEST_F(SaveAnsweredLater, ItemsRemovedBeforeTheAnswerAreNamedAndTheRestIsSaved) {
    // Cases: b removed from three, so two files are saved and b is named in the status; a and c
    // removed, so only b is saved; both of a pair removed, so nothing is written and an alert is
    // shown; and the single item removed, with the singular alert.
    const std::vector<RemovedMeanwhile> cases{
        {{"a.syx", "b.syx", "c.syx"},
         {"b.syx"},
         {"a.syx", "c.syx"},
         "Saved 2 files; b.syx was removed before the save and was not saved",
         std::nullopt},
        {{"a.syx", "b.syx", "c.syx"},
         {"a.syx", "c.syx"},
         {"b.syx"},
         "Saved b.syx; a.syx, c.syx were removed before the save and were not saved",
         std::nullopt},
        {{"a.syx", "b.syx"},
         {"a.syx", "b.syx"},
         {},
         "",
         "a.syx, b.syx were removed before the save; nothing was written."},
        {{"a.syx"}, {"a.syx"}, {}, "", "a.syx was removed before the save; nothing was written."},
    };
    for (const RemovedMeanwhile& c : cases) {
        SCOPED_TRACE(c.status + c.alert.value_or(""));
        FixtureFolder target;
        model->items.set({});
        model->dismissAlert();
        // The status is reset so a case cannot pass on the text left by the one before.
        model->statusText.set("");
        // Callbacks left by the previous case are dropped so the answer helpers find exactly one.
        panels->pendingSave.clear();
        panels->pendingOpen.clear();
        std::vector<TransferItem> added;
        for (const std::string& name : c.asked) {
            added.push_back(savableItem(name));
        }
        addSelected(added);
        model->presentSavePanel();

        std::set<UUID> gone;
        for (const TransferItem& entry : model->items()) {
            if (std::find(c.removed.begin(), c.removed.end(), entry.displayName) != c.removed.end()) {
                gone.insert(entry.id);
            }
        }
        // These items have data but no file, so their removal must be allowed to lose unsaved
        // data.
        ASSERT_TRUE(model->removeItemsAllowingUnsavedDataLoss(gone));
        // What is selected now is not what the panel was opened for.
        addSelected({savableItem("other.syx")});

        // A single asked item answers the save panel with a file path; more answer the folder
        // panel.
        if (c.asked.size() == 1) {
            answerSave(target.path() / c.asked.front());
        } else {
            answerFolder(target.path());
        }
        EXPECT_EQ(listing(target.path()), c.written);
        EXPECT_EQ(model->alertMessage(), c.alert);
        // The status is compared only when no alert is expected.
        if (!c.alert) {
            EXPECT_EQ(model->statusText(), c.status);
        }
        EXPECT_FALSE(model->isExporting());
        ASSERT_TRUE(named("other.syx"));
        // other.syx was selected after the panel opened, so the save never touches it.
        EXPECT_FALSE(named("other.syx")->sourceURL);
    }
}

} // namespace
} // namespace q7::testing
