/*
 * Exercises the model's load panel and its saving of Q7 file lists through scripted file panels.
 * Each test queues panel answers, calls presentLoadPanel or presentSaveProjectPanel, then drains
 * the harness with runUntilIdle before checking status, alert, items and the bytes on disk. The
 * FileList fixture builds one model in SetUp. start() builds further models on the same harness
 * and panels, so a test can save with one model and reload the result in a fresh one. The cases
 * cover name and extension rules, permission modes, symbolic links, paths with "..", failed and
 * non-durable saves, and a round trip of names, modes and sample position.
 */
#include "midi/transport/MockMIDITransport.hpp"
#include "model/state/AppModelError.hpp"
#include "model/support/LibraryFixtures.hpp"
#include "model/support/ModelHarness.hpp"
#include "model/support/ScriptedFilePanels.hpp"
#include "platform/files/FileError.hpp"
#include "support/FileSystemCallSpy.hpp"
#include "support/ProcessFileLimits.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>

namespace q7::testing {
namespace {

// Reads the whole file as raw bytes, so saved output can be compared byte for byte or searched as
// text.
Bytes contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Display names in list order, so a single comparison checks both which items exist and their
// order.
std::vector<std::string> names(const AppModel& model) {
    std::vector<std::string> result;
    for (const TransferItem& item : model.items()) {
        result.push_back(item.displayName);
    }
    return result;
}

class FileList : public ::testing::Test {
protected:
    // The scripted panels are already built when SetUp runs, so the first model picks them up too.
    void SetUp() override { model = start(); }

    // Copies the harness environment and swaps in the shared scripted panels, so every model
    // started here answers from the same queues and records into the same request lists. The
    // transport is a mock with an empty endpoint snapshot. Draining before returning lets startup
    // work finish, so later status checks see only what the test itself caused.
    std::shared_ptr<AppModel> start() {
        auto environment = harness.environment();
        environment.filePanels = panels;
        auto started = AppModel::create(std::move(environment),
                                        {.transport = std::make_shared<MockMIDITransport>(MIDIEndpointSnapshot{})});
        harness.runUntilIdle();
        return started;
    }

    // Imports and then drains the queue, so the items are in place when this returns.
    void importFiles(AppModel& into, std::vector<std::filesystem::path> files) {
        into.importFromUser(std::move(files));
        harness.runUntilIdle();
    }

    ModelHarness harness;
    // Tests push answers into this object and read back the requests it recorded; start() hands
    // the same instance to every model.
    std::shared_ptr<ScriptedFilePanels> panels = std::make_shared<ScriptedFilePanels>();
    std::shared_ptr<AppModel> model;
    FixtureFolder folder;
};

// The batch keeps the order chosen in the panel (c, a, b), not an alphabetical one. The "Importing
// 3 files…" status is checked before draining, so it must be set when the answer arrives.
TEST_F(FileList, TheLoadPanelImportsItsChoiceAsOneBatchInItsOrder) {
    panels->openAnswers.push_back(
        {folder.write("c.syx", sysExFile()), folder.write("a.wav", wavFile()), folder.write("b.aif", aiffFile())});
    model->presentLoadPanel();
    ASSERT_EQ(panels->openRequests.size(), 1u);
    EXPECT_EQ(panels->openRequests[0],
              (OpenPanelRequest{.title = "Load SysEx, Audio, or Q7 File List",
                                .allowsMultipleSelection = true,
                                .canChooseFiles = true,
                                .canChooseDirectories = false,
                                .canCreateDirectories = false,
                                .allowedContentTypes = {FilePanelContentType::data, FilePanelContentType::audio,
                                                        FilePanelContentType::aiff, FilePanelContentType::wav}}));
    EXPECT_EQ(model->statusText(), "Importing 3 files\u2026");
    harness.runUntilIdle();
    EXPECT_EQ(names(*model), (std::vector<std::string>{"c.syx", "a.wav", "b.aif"}));

    // No answer is queued this time, so the panel comes back cancelled and neither the items nor
    // the last status change.
    model->presentLoadPanel(); // cancelled
    harness.runUntilIdle();
    EXPECT_EQ(model->items().size(), 3u);
    EXPECT_EQ(model->statusText(), "Imported 3 items");

    // Even with a save marked in progress, the load panel is still requested; the count rising to
    // 2 is all this checks.
    model->isExporting.set(true);
    model->presentLoadPanel();
    EXPECT_EQ(panels->openRequests.size(), 2u);
}

// Entry 3 is the one-based position of the received item, which has no source file. The refusal
// comes before any save panel is shown, and isExporting never turns on.
TEST_F(FileList, AnUnsavedEntryIsRefusedBeforeAnyPanel) {
    importFiles(*model, {folder.write("a.wav", wavFile()), folder.write("b.wav", wavFile())});
    model->items.modify([](std::vector<TransferItem>& items) {
        TransferItem received;
        received.displayName = "Received.syx";
        received.kind = TransferItem::Kind::sysEx;
        items.push_back(received);
    });
    model->presentSaveProjectPanel();
    EXPECT_EQ(model->alertMessage(),
              "Entry 3 has received data that must be saved before it can be referenced by a Q7 project.");
    EXPECT_TRUE(panels->saveRequests.empty());
    EXPECT_FALSE(model->isExporting());
}

// With no items the default name "File List.q7" is offered. The status moves from "Saving" to
// "Saved" only once the queued work runs. The written bytes sniff as legacyV0 and decode to an
// empty Q7Project.
TEST_F(FileList, AnEmptyListSavesAFileListWithoutEntries) {
    const auto destination = folder.path() / "Empty.q7";
    panels->saveAnswers.push_back(destination);
    model->presentSaveProjectPanel();
    ASSERT_EQ(panels->saveRequests.size(), 1u);
    EXPECT_EQ(panels->saveRequests[0], (SavePanelRequest{"Save Q7 File List", "File List.q7"}));
    EXPECT_EQ(model->statusText(), "Saving Empty.q7\u2026");
    harness.runUntilIdle();
    EXPECT_EQ(model->statusText(), "Saved Empty.q7");
    const Bytes saved = contents(destination);
    EXPECT_EQ(Q7ProjectCodec::sniffFormat(saved), Q7ProjectFormat::legacyV0);
    EXPECT_EQ(Q7ProjectCodec::decode(saved, Q7ProjectFormat::legacyV0, destination), Q7Project{});
}

TEST_F(FileList, APanelAnsweredAfterAnotherSaveStartedSavesNothing) {
    // With answersLater set, the panels keep their completion handlers in pendingSave instead of
    // answering, so the test chooses when and in what order each answer lands.
    panels->answersLater = true;
    model->presentSaveProjectPanel();
    model->presentSaveProjectPanel();
    ASSERT_EQ(panels->pendingSave.size(), 2u) << "the panels are shown without waiting for an answer";
    const auto first = folder.path() / "First.q7";
    const auto second = folder.path() / "Second.q7";
    panels->pendingSave[0](first);
    // The first answer starts the save at once, before any queued work runs.
    EXPECT_TRUE(model->isExporting());
    // This second answer arrives while isExporting is set. It raises the alert and writes nothing,
    // which is why Second.q7 never appears.
    panels->pendingSave[1](second);
    EXPECT_EQ(model->alertMessage(), "A save is already in progress. Wait for it to finish before saving again.")
        << "a late answer that cannot be saved says so";
    harness.runUntilIdle();
    EXPECT_TRUE(std::filesystem::exists(first));
    EXPECT_FALSE(std::filesystem::exists(second));
    EXPECT_EQ(model->statusText(), "Saved First.q7");

    // A panel answered after the model is gone does nothing.
    panels->pendingOpen.clear();
    model->presentLoadPanel();
    ASSERT_EQ(panels->pendingOpen.size(), 1u);
    auto answer = std::move(panels->pendingOpen[0]);
    // The model is released and the queue drained before the load panel's answer is delivered. The
    // test passes only if calling the stale handler does nothing harmful.
    model.reset();
    harness.runUntilIdle();
    answer({first});
}

// The list is captured when the save panel opens, holding only a.wav. The import of b.syx starts
// while the panel is open and adds b.syx to the model, but the saved file still holds one entry.
TEST_F(FileList, APanelAnsweredDuringAnImportSavesTheListAsItWasWhenThePanelOpened) {
    importFiles(*model, {folder.write("a.wav", wavFile())});
    panels->answersLater = true;
    model->presentSaveProjectPanel();
    ASSERT_EQ(panels->pendingSave.size(), 1u);
    // Another start hands its files over while the panel is open.
    model->importFromUser({folder.write("b.syx", sysExFile())});
    ASSERT_TRUE(model->isImporting());

    const auto destination = folder.path() / "List.q7";
    panels->pendingSave[0](destination);
    EXPECT_TRUE(model->isExporting());
    EXPECT_EQ(model->statusText(), "Saving List.q7\u2026");
    harness.runUntilIdle();
    EXPECT_FALSE(model->alertMessage());
    EXPECT_FALSE(model->isExporting());
    EXPECT_EQ(names(*model), (std::vector<std::string>{"a.wav", "b.syx"}));
    ASSERT_TRUE(std::filesystem::exists(destination));
    const Q7Project saved = Q7ProjectCodec::decode(contents(destination), Q7ProjectFormat::legacyV0, destination);
    ASSERT_EQ(saved.items.size(), 1u) << "the list as it was when the panel opened";
    EXPECT_EQ(saved.items[0].fileURL, folder.path() / "a.wav");
}

struct NameCase {
    const char* name;
    // An empty optional means the save is expected to succeed.
    std::optional<std::string> alert; // none: saved
};

// "Kit.Q7" is accepted, so the extension check ignores case. "Kit" and "Kit.syx" get the extension
// message, and a trailing period gets the name-rule message instead.
TEST_F(FileList, TheChosenNameFollowsTheNameRulesAndNeedsTheQ7Extension) {
    const std::vector<NameCase> cases{
        {"Kit", "Kit needs a matching .q7 extension. Nothing was written; correct the name and retry."},
        {"Kit.syx", "Kit.syx needs a matching .q7 extension. Nothing was written; correct the name and retry."},
        {"Kit.", "File names cannot end with a period."},
        {"Kit.Q7", std::nullopt},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the previous case's alert lets each case's alert be checked on its own.
        model->dismissAlert();
        panels->saveAnswers.push_back(folder.path() / c.name);
        model->presentSaveProjectPanel();
        harness.runUntilIdle();
        EXPECT_EQ(model->alertMessage(), c.alert);
        // The file exists exactly when no alert was raised, so a refused name writes nothing at
        // all.
        EXPECT_EQ(std::filesystem::exists(folder.path() / c.name), !c.alert);
    }
}

struct FileListMode {
    // The process umask in effect during the save.
    mode_t umask;
    std::optional<mode_t> existing; // the mode of the file list replaced
    // The permission bits expected on the saved file.
    unsigned expected;
};

// A new file gets the default mode minus the umask: 0666 & ~022 = 0644, and 0666 & ~027 = 0640. A
// replaced file keeps its own mode: 0644 survives a 077 umask that would otherwise give 0600, and
// 0640 survives a 022 umask.
TEST_F(FileList, ASavedFileListGetsTheUsualPermissionsOrKeepsThoseOfTheFileItReplaces) {
    const std::vector<FileListMode> cases{
        {022, std::nullopt, 0644},
        {027, std::nullopt, 0640},
        {077, 0644, 0644},
        {022, 0640, 0640},
    };
    for (const FileListMode& c : cases) {
        // A fresh folder for each case, so a file left by an earlier case cannot turn a new-file
        // case into a replacement.
        FixtureFolder target;
        const auto destination = target.path() / "Kit.q7";
        if (c.existing) {
            target.write("Kit.q7", std::string("previous"));
            ASSERT_EQ(::chmod(destination.c_str(), *c.existing), 0);
        }
        panels->saveAnswers.push_back(destination);
        {
            // The block confines the umask to the save itself, leaving the stat check and later
            // cases unaffected.
            const testing_support::Umask mask(c.umask);
            model->presentSaveProjectPanel();
            harness.runUntilIdle();
        }
        EXPECT_EQ(model->statusText(), "Saved Kit.q7");
        struct stat status {};
        ASSERT_EQ(::stat(destination.c_str(), &status), 0);
        // Masking with 07777 drops the file-type bits and keeps the permission and special bits.
        // On failure the umask is printed in octal.
        EXPECT_EQ(status.st_mode & 07777, c.expected) << std::oct << c.umask;
    }
}

// The link itself survives and its target receives the new list. min guards the header comparison
// when the target ends up shorter than the header.
TEST_F(FileList, AFileListSavedOntoALinkReplacesTheFileItLeadsTo) {
    FixtureFolder dotfiles;
    const auto target = dotfiles.write("Kit.q7", std::string("previous"));
    const auto link = folder.path() / "Kit.q7";
    std::filesystem::create_symlink(target, link);
    panels->saveAnswers.push_back(link);
    model->presentSaveProjectPanel();
    harness.runUntilIdle();
    EXPECT_EQ(model->statusText(), "Saved Kit.q7");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    const Bytes saved = contents(target);
    const std::string header = "Q7 Filelist";
    EXPECT_EQ(std::string(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(std::min(saved.size(), header.size()))),
              header);
}

// The list's bytes are written where the link leads, so its entries are
// relative to that folder: opened there, or through the link, its items are
// found. An item beside the link lies outside that folder and is stored whole.
TEST_F(FileList, AFileListSavedThroughALinkIntoAnotherFolderFindsItsItemsWhereverItIsOpened) {
    const struct {
        const char* name;
        bool targetExists;
        bool relativeLink;
    } cases[] = {
        {"a link to a file list", true, false},
        {"a link to nothing, which creates the file list where it leads", false, false},
        {"a relative link", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureFolder linkFolder;
        FixtureFolder dotfiles;
        const auto beside = dotfiles.write("a.syx", sysExFile());
        const auto besideLink = linkFolder.write("b.syx", sysExFile());
        const auto target = dotfiles.path() / "Kit.q7";
        if (c.targetExists) {
            dotfiles.write("Kit.q7", std::string("previous"));
        }
        const auto link = linkFolder.path() / "Kit.q7";
        // The relative form "../<dotfiles folder>/Kit.q7" is read from the link's own folder. It
        // leads to the target only because both fixture folders sit in the same parent.
        std::filesystem::create_symlink(
            c.relativeLink ? std::filesystem::path("..") / dotfiles.path().filename() / "Kit.q7" : target, link);
        auto saving = start();
        importFiles(*saving, {beside, besideLink});
        panels->saveAnswers.push_back(link);
        saving->presentSaveProjectPanel();
        harness.runUntilIdle();
        ASSERT_EQ(saving->statusText(), "Saved Kit.q7");
        ASSERT_TRUE(std::filesystem::is_symlink(link));

        const Bytes saved = contents(target);
        const std::string text(saved.begin(), saved.end());
        // An entry in the target's folder is stored relative to it, marked by the leading "*".
        // b.syx, beside the link, is stored as a whole path.
        EXPECT_NE(text.find("*a.syx"), std::string::npos) << text;
        EXPECT_NE(text.find(besideLink.string()), std::string::npos) << text;
        // The list is reopened both directly and through the link. Both ways must resolve the
        // relative entry against the target's folder.
        for (const auto& opened : {target, link}) {
            SCOPED_TRACE(opened.string());
            auto reloaded = start();
            importFiles(*reloaded, {opened});
            EXPECT_FALSE(reloaded->alertMessage()) << *reloaded->alertMessage();
            ASSERT_EQ(names(*reloaded), (std::vector<std::string>{"a.syx", "b.syx"}));
            EXPECT_EQ(reloaded->items()[0].sourceURL, beside);
            EXPECT_EQ(reloaded->items()[1].sourceURL, besideLink);
        }
    }
}

// files/sub/link leads to elsewhere/deep, so files/sub/link/../kt.syx is
// elsewhere/kt.syx to the system, not files/sub/kt.syx (another file here).
// Saved and opened again, the list gives the file the system names, whether
// the entry is stored relative to the list or whole.
TEST_F(FileList, AnItemNamedWithDotDotAfterALinkIsTheFileTheSystemOpensWhenTheListIsOpenedAgain) {
    folder.folder("files");
    folder.folder("files/sub");
    folder.folder("elsewhere");
    folder.folder("elsewhere/deep");
    // The link makes "files/sub/link/.." mean elsewhere to the file system. Folding the path as
    // text would instead give files/sub.
    folder.link("files/sub/link", folder.path() / "elsewhere" / "deep");
    const Bytes named = sysExFile();
    // Different contents in the two kt.syx files let the data show which one was read.
    const Bytes other = digiPROMessage(5);
    const auto meant = folder.write("elsewhere/kt.syx", named);
    folder.write("files/sub/kt.syx", other);
    const auto item = folder.path() / "files" / "sub" / "link" / ".." / "kt.syx";
    FixtureFolder away;
    const struct {
        const char* name;
        std::filesystem::path list;
    } cases[] = {
        {"a list beside the items, with relative entries", folder.path() / "Kit.q7"},
        {"a list in another folder, with whole paths", away.path() / "Kit.q7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto saving = start();
        importFiles(*saving, {item});
        ASSERT_EQ(saving->items().size(), 1u);
        // The import already read the file the system opens (elsewhere/kt.syx), not the one a
        // textual fold of ".." would pick.
        ASSERT_EQ(*saving->items()[0].data, named);
        panels->saveAnswers.push_back(c.list);
        saving->presentSaveProjectPanel();
        harness.runUntilIdle();
        ASSERT_EQ(saving->statusText(), "Saved Kit.q7");

        auto reloaded = start();
        importFiles(*reloaded, {c.list});
        EXPECT_FALSE(reloaded->alertMessage()) << *reloaded->alertMessage();
        ASSERT_EQ(reloaded->items().size(), 1u);
        // Both storage forms, relative and whole, must reload to the file that was meant.
        EXPECT_EQ(reloaded->items()[0].sourceURL, meant);
        EXPECT_EQ(*reloaded->items()[0].data, named);
    }
}

// dir/link leads to away/deep, so dir/link/../Kit.q7 is away/Kit.q7, and its
// relative entry kt.syx is away/kt.syx, not dir/kt.syx (another file).
TEST_F(FileList, AListOpenedWithDotDotAfterALinkReadsItsEntriesFromTheFolderTheSystemOpensItIn) {
    folder.folder("dir");
    folder.folder("away");
    folder.folder("away/deep");
    folder.link("dir/link", folder.path() / "away" / "deep");
    const Bytes named = sysExFile();
    const auto meant = folder.write("away/kt.syx", named);
    folder.write("dir/kt.syx", digiPROMessage(5));
    const auto list = folder.path() / "away" / "Kit.q7";
    // The list is built beside kt.syx in away, so its entry is stored relative; the assertion
    // below confirms the "*kt.syx" form.
    folder.write("away/Kit.q7", fileList(list, {{meant, Q7LoopMode::useFileSetting, Q7StereoMode::bothChannels}}));
    const Bytes stored = contents(list);
    ASSERT_NE(std::string(stored.begin(), stored.end()).find("*kt.syx"), std::string::npos);

    // Folding ".." as text would open dir/Kit.q7 and read entries from dir, where kt.syx holds
    // other bytes. Resolving through the link opens away/Kit.q7 and reads from away.
    importFiles(*model, {folder.path() / "dir" / "link" / ".." / "Kit.q7"});
    EXPECT_FALSE(model->alertMessage()) << *model->alertMessage();
    ASSERT_EQ(model->items().size(), 1u);
    EXPECT_EQ(model->items()[0].sourceURL, meant);
    EXPECT_EQ(*model->items()[0].data, named);
}

TEST_F(FileList, AFailedSaveLeavesThePreviousFileList) {
    const auto destination = folder.write("Kit.q7", std::string("previous"));
    model->items.modify([](std::vector<TransferItem>& items) {
        TransferItem far;
        far.displayName = "far.syx";
        far.kind = TransferItem::Kind::sysEx;
        // A 5000-character path is too long to encode, so the save fails after the destination
        // already exists with other contents.
        far.sourceURL = "/" + std::string(5000, 'p') + ".syx"; // longer than a stored path may be
        items.push_back(far);
    });
    panels->saveAnswers.push_back(destination);
    model->presentSaveProjectPanel();
    harness.runUntilIdle();
    EXPECT_EQ(model->statusText(), "File-list save failed; the previous destination was preserved");
    ASSERT_TRUE(model->alertMessage());
    // The eight bytes written beforehand are still there, so the failed save did not touch the
    // destination.
    EXPECT_EQ(contents(destination), (Bytes{'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
    EXPECT_FALSE(model->isExporting());
}

// Once the new file list is renamed into place, a folder that would not
// synchronise cannot give the previous one back: the status says the list
// was saved but may not outlast a power cut, and the alert says why.
TEST_F(FileList, AFileListInPlaceWhoseFolderWouldNotSynchroniseIsNotCalledPreserved) {
    const auto destination = folder.write("Kit.q7", std::string("previous"));
    // The spy makes every folder sync on this folder fail with EIO, which happens after the new
    // list has been renamed into place.
    testing_support::FileSystemCallSpy spy;
    spy.failFolderSyncs(folder.path(), EIO);
    panels->saveAnswers.push_back(destination);
    model->presentSaveProjectPanel();
    harness.runUntilIdle();
    EXPECT_EQ(model->statusText(), "Saved Kit.q7, but it could not be made durable on disk");
    EXPECT_EQ(model->alertMessage(),
              std::string(FileError::failed(FileError::Kind::synchronizeFolder, destination.string(), EIO).what()));
    const Bytes saved = contents(destination);
    EXPECT_TRUE(std::string(saved.begin(), saved.end()).starts_with("Q7 Filelist")) << "the new list is in place";
    EXPECT_FALSE(model->isExporting());
}

// Item 0 gets forceOff and right, item 1 forceOn with its stereo mode left alone, and item 2
// nothing. The reload shows those modes, the defaults (mix, file) where nothing was set, and the
// sample position. The rename to "Big Kick" does not come back, since the reloaded name is
// "kick.wav".
TEST_F(FileList, ASavedListReloadsWithFileNamesModesAndSamplePosition) {
    const auto sub = folder.folder("Samples");
    FixtureFolder elsewhere;
    importFiles(*model, {folder.write("Samples/kick.wav", wavFile()), elsewhere.write("snare.wav", wavFile()),
                         folder.write("dump.syx", sysExFile())});
    ASSERT_EQ(model->items().size(), 3u);
    model->renameItem(model->items()[0].id, "Big Kick");
    model->selection.set({model->items()[0].id});
    model->updateSelectedLoopMode(TransferItem::LoopMode::forceOff);
    model->updateSelectedStereoMode(TransferItem::StereoMode::right);
    model->selection.set({model->items()[1].id});
    model->updateSelectedLoopMode(TransferItem::LoopMode::forceOn);
    model->samplePosition.set(42);

    const auto destination = folder.path() / "Kit.q7";
    panels->saveAnswers.push_back(destination);
    model->presentSaveProjectPanel();
    harness.runUntilIdle();
    ASSERT_EQ(model->statusText(), "Saved Kit.q7");

    // Entries inside the list's folder are stored relative to it.
    const Bytes saved = contents(destination);
    const std::string text(saved.begin(), saved.end());
    // kick.wav lies in a subfolder of the list's folder, so it is stored as the relative
    // "*Samples/kick.wav".
    EXPECT_NE(text.find("*Samples/kick.wav"), std::string::npos);
    // snare.wav lies outside the list's folder and is stored as its whole path.
    EXPECT_NE(text.find((elsewhere.path() / "snare.wav").string()), std::string::npos);

    auto reloaded = start();
    importFiles(*reloaded, {destination});
    ASSERT_EQ(names(*reloaded), (std::vector<std::string>{"kick.wav", "snare.wav", "dump.syx"}));
    EXPECT_EQ(reloaded->items()[0].sourceURL, sub / "kick.wav");
    EXPECT_EQ(reloaded->items()[0].loopMode, TransferItem::LoopMode::forceOff);
    EXPECT_EQ(reloaded->items()[0].stereoMode, TransferItem::StereoMode::right);
    EXPECT_EQ(reloaded->items()[1].loopMode, TransferItem::LoopMode::forceOn);
    EXPECT_EQ(reloaded->items()[1].stereoMode, TransferItem::StereoMode::mix);
    EXPECT_EQ(reloaded->items()[2].loopMode, TransferItem::LoopMode::file);
    EXPECT_EQ(reloaded->samplePosition(), 42);
}

} // namespace
} // namespace q7::testing
