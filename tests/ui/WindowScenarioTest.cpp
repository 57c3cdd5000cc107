// Whole jobs done by clicking in the main window, against the simulated
// instruments of the model's scenarios, in virtual time: each goes from the
// user's actions to the file on disk and checks what the window shows on
// the way.

#include "core/backup/MachinedrumDumpValidator.hpp"
#include "core/sysex/SysExFileCodec.hpp"
#include "model/scenarios/ScenarioFlows.hpp"
#include "model/support/SimulatedMDSMachinedrum.hpp"
#include "ui/FileListView.hpp"
#include "ui/MainWindow.hpp"
#include "ui/QtTestApplication.hpp"

#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace q7::testing {
namespace {

// The texts one label or button showed, in order, each change once.
class ShownTexts {
public:
    // Records the text at construction; after that, each model change adds the current text only
    // if it differs from the last one recorded, so repeated notifications with the same text leave
    // a single entry.
    ShownTexts(AppModel& model, std::function<QString()> text) : model_(model), text_(std::move(text)) {
        seen_.push_back(text_());
        // Observers run in the order they were added: the window's have redrawn it by now.
        token_ = model_.observation.addObserver([this](AppModelProperty) {
            if (const QString now = text_(); now != seen_.back()) {
                seen_.push_back(now);
            }
        });
    }
    // Removes the observer, whose callback captures this, so that it is not called after
    // destruction.
    ~ShownTexts() { model_.observation.removeObserver(token_); }
    const QStringList& seen() const { return seen_; }

private:
    AppModel& model_;
    std::function<QString()> text_;
    QStringList seen_;
    // Token returned by addObserver, which is kept so the destructor can remove the same observer.
    std::uint64_t token_ = 0;
};

// The main window, shown, over the model of a scenario bench.
template <typename Bench>
class ScenarioWindow {
public:
    template <typename... Arguments>
    explicit ScenarioWindow(Arguments&&... arguments) : bench(std::forward<Arguments>(arguments)...) {
        qtTestApplication();
    }

    // Has to run before find, click or the other window helpers, which dereference window; it
    // starts the model with the given preferences, then builds, shows and lays out the window.
    void open(AppPreferences preferences) {
        bench.start(preferences);
        window = std::make_unique<MainWindow>(bench.model);
        window->show();
        layOut();
    }

    template <typename T = QPushButton>
    T& find(const char* objectName) const {
        return findWidget<T>(*window, objectName);
    }
    void click(const char* button) {
        // Records whether the button is enabled before clicking it, so a click on a disabled
        // button shows up as a failure that names it.
        QPushButton& pressed = find(button);
        EXPECT_TRUE(pressed.isEnabled()) << button;
        QTest::mouseClick(&pressed, Qt::LeftButton);
    }
    QString label(const char* button) const { return find(button).text(); }
    QString status() const { return find<QLabel>("statusText").text(); }
    std::function<QString()> labelOf(const char* button) const {
        // Captures this and the name pointer, so both the scene and the string have to outlive the
        // returned reader, for example a ShownTexts built from it.
        return [this, button] { return label(button); };
    }

    // Files dragged from a file manager and let go over the window.
    void dropFiles(const std::vector<std::filesystem::path>& files) {
        QMimeData data;
        QList<QUrl> urls;
        for (const std::filesystem::path& file : files) {
            urls << QUrl::fromLocalFile(QString::fromStdString(file.string()));
        }
        data.setUrls(urls);
        // The drag enters and is dropped at the window's centre; a rejected enter ends the helper
        // before the drop is sent, and after the drop the model runs until the import is over.
        const QPointF at(window->width() / 2.0, window->height() / 2.0);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &drop);
        ASSERT_TRUE(bench.harness.runUntil([&] { return !bench.model->isImporting(); }));
        layOut();
    }
    // A click on the first row and a Shift-click on the last.
    void selectRows(int first, int last) {
        FileListView& table = find<FileListView>("fileList");
        // Row centres are taken in the file column, so the clicks land on the cell with the name.
        const auto centre = [&](int row) {
            return table.visualRect(table.tableModel().index(row, FileTableModel::fileColumn)).center();
        };
        QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, centre(first));
        // Shift-click extends the selection from the first row to the last, both included.
        QTest::mouseClick(table.viewport(), Qt::LeftButton, Qt::ShiftModifier, centre(last));
    }
    void typeSamplePosition(const QString& text) {
        auto& field = find<QLineEdit>("samplePosition");
        // The existing text is selected so that the typed text replaces it, and Return commits the
        // value.
        field.selectAll();
        QTest::keyClicks(&field, text);
        QTest::keyClick(&field, Qt::Key_Return);
    }
    // Lets the model work, without moving time, until condition holds.
    bool runUntil(const std::function<bool()>& condition) { return bench.harness.runUntil(condition); }

    Bench bench;
    std::unique_ptr<MainWindow> window;

private:
    // Lays out what changed since the last loop turn, as the loop would before painting.
    static void layOut() { QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest); }
};

TEST(WindowScenario, DroppedWAVFilesBecomeWaveformsThatComeBackFromTheMonomachineUnchanged) {
    ScenarioWindow<MonomachineBench> scene;
    // No delay between messages and a turbo limit of x4, so the negotiation below settles at 4x.
    scene.open({.delayTicks = 0, .turboLimit = AppPreferences::TurboLimit::x4});
    AppModel& model = *scene.bench.model;
    FixtureFolder& folder = scene.bench.folder;

    // Each WAV is written into the fixture folder, and all three are dropped in a single drop.
    scene.dropFiles({folder.write("Kick.wav", oneCycleWAV(1)), folder.write("Snare.wav", oneCycleWAV(3)),
                     folder.write("Hat.wav", oneCycleWAV(7))});
    EXPECT_EQ(scene.status(), "Imported 3 items");
    scene.selectRows(0, 2);
    ASSERT_EQ(scene.bench.selectedNames(), (std::vector<std::string>{"Kick.wav", "Snare.wav", "Hat.wav"}));

    // Position 10 puts the three DigiPRO files at 10, 11 and 12, as the status that follows shows.
    scene.typeSamplePosition("10");
    EXPECT_EQ(model.samplePosition(), 10);
    scene.click("createDigiPRO");
    ASSERT_TRUE(scene.runUntil([&] { return !model.isConverting(); }));
    EXPECT_EQ(scene.status(), "Created 3 DigiPRO files for positions 10\u201312 \u2014 press Send to transfer");
    const std::vector<std::string> created{"Kick-DigiPRO.syx", "Snare-DigiPRO.syx", "Hat-DigiPRO.syx"};
    // The created files are added after the three imported ones, so they occupy rows 3 to 5.
    ASSERT_EQ(scene.bench.names().size(), 6u);
    scene.selectRows(3, 5);
    ASSERT_EQ(scene.bench.selectedNames(), created);

    scene.click("turboButton");
    // runUntil does not move time, so this waits only for the model to finish the turbo exchange
    // with the simulated device.
    ASSERT_TRUE(scene.runUntil([&] { return !model.turboState().isWaiting(); }));
    EXPECT_EQ(scene.find<QLabel>("turboStatus").text(), "4x");
    EXPECT_EQ(scene.status(), "Turbo active at 4x");
    // The simulated TM-1 recorded exactly one limit, x4.
    EXPECT_EQ(scene.bench.tm1.limits(), std::vector<TurboSpeed>{TurboSpeed::x4});

    {
        // Both recorders are made before the click, so the first entry of each is the text shown
        // before the send.
        const ShownTexts send(model, scene.labelOf("sendButton"));
        const ShownTexts status(model, [&] { return scene.status(); });
        scene.click("sendButton");
        ASSERT_TRUE(scene.runUntil([&] { return !model.isSending(); }));
        EXPECT_EQ(send.seen(), (QStringList{"Send", "Cancel", "Send"}));
        EXPECT_EQ(status.seen(), (QStringList{"Turbo active at 4x", "Sending", "Sending Kick-DigiPRO.syx (1 of 3)",
                                              "Sending Snare-DigiPRO.syx (2 of 3)", "Sending Hat-DigiPRO.syx (3 of 3)",
                                              "Submitted 3 transfers to MIDI transport; hardware receipt is "
                                              "unverified"}));
    }
    // Maps each created file's bytes to its position, counting up from 10 in created order, for
    // comparison with the waveforms the simulated Monomachine stored.
    std::map<int, Bytes> sent;
    for (std::size_t i = 0; i < created.size(); ++i) {
        sent[static_cast<int>(10 + i)] = *scene.bench.item(created[i]).data;
    }
    EXPECT_EQ(scene.bench.monomachine.waveforms(), sent);

    {
        const ShownTexts receive(model, scene.labelOf("receiveButton"));
        scene.click("receiveButton");
        ASSERT_TRUE(model.isReceiving());
        // The waveforms are sent back and time advances until the byte count reaches the expected
        // total; then the same button, now labelled Stop, is clicked to end the receive.
        sendWaveformsBack(scene.bench, sent);
        ASSERT_TRUE(scene.bench.advanceUntil([&] { return model.receivedByteCount() >= waveformsBackByteCount; }));
        scene.click("receiveButton");
        ASSERT_TRUE(scene.bench.advanceUntil([&] { return !model.isReceiving(); }));
        // Only the first two labels and the last one are checked, not the whole sequence.
        EXPECT_EQ(receive.seen().front(), "Receive");
        EXPECT_EQ(receive.seen().at(1), "Stop");
        EXPECT_EQ(receive.seen().back(), "Receive");
    }
    const std::vector<std::string> received{"DigiPRO 10 - KICK.syx", "DigiPRO 11 - SNAE.syx", "DigiPRO 12 - HAT.syx"};
    ASSERT_EQ(scene.bench.selectedNames(), received);

    // Save Selected… asks for a folder for the three.
    const auto saved = folder.folder("Received");
    // The fake folder panel answers the next open request with this folder.
    scene.bench.harness.filePanels->openAnswers.push_back({saved});
    scene.click("saveSelectedButton");
    ASSERT_TRUE(scene.runUntil([&] { return !model.isExporting(); }));
    EXPECT_EQ(scene.status(), "Saved 3 files");
    for (std::size_t i = 0; i < received.size(); ++i) {
        // Each saved file has to match the bytes sent to its position, which shows that the round
        // trip left them unchanged.
        EXPECT_EQ(fileBytes(saved / received[i]), sent[static_cast<int>(10 + i)]) << received[i];
    }
    saveScreenshot(*scene.window, "scenario-digipro-received");
}

TEST(WindowScenario, AMachinedrumBackupReceivedWithGapsIsRepairedAndSavedWhole) {
    ScenarioWindow<MachinedrumBench> scene;
    scene.open({});
    AppModel& model = *scene.bench.model;
    // The damaged backup supplies what the simulated Machinedrum sends, the whole backup that the
    // repair should produce, and the requests the repair should make.
    const DamagedMachinedrumBackup backup;

    {
        const ShownTexts receive(model, scene.labelOf("receiveButton"));
        const ShownTexts status(model, [&] { return scene.status(); });
        scene.click("receiveButton");
        EXPECT_EQ(scene.label("receiveButton"), "Stop");
        // Sending is disabled while a receive runs.
        EXPECT_FALSE(scene.find("sendButton").isEnabled());
        scene.bench.machinedrum.send(backup.sent);
        ASSERT_TRUE(scene.bench.advanceUntil([&] { return model.receivedByteCount() >= backup.sentByteCount(); }));
        scene.click("receiveButton");
        ASSERT_TRUE(scene.bench.advanceUntil([&] { return !model.isReceiving(); }));
        // While the repair asks again, Stop is offered once more: it would cancel the repair.
        EXPECT_EQ(receive.seen(), (QStringList{"Receive", "Stop", "Finishing\u2026", "Stop", "Receive"}));
        EXPECT_EQ(status.seen(), (QStringList{"Ready", "Receiving", "Finishing receive\u2026",
                                              "Completing Machinedrum backup (0 of 3)",
                                              "Completing Machinedrum backup (1 of 3)",
                                              "Completing Machinedrum backup (2 of 3)",
                                              "Completing Machinedrum backup (3 of 3)", "SysEx received."}));
    }
    const auto requests = scene.bench.machinedrum.requests();
    // Comparing as a set ignores order and repeats, so the size check below is what rules out a
    // duplicated request.
    EXPECT_EQ(std::set<DamagedMachinedrumBackup::Request>(requests.begin(), requests.end()),
              DamagedMachinedrumBackup::repairRequests());
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(scene.status(), "SysEx received.");
    ASSERT_EQ(model.items().size(), 1u);
    // After the repair, the receive becomes a single item whose data is the whole backup's
    // messages joined.
    EXPECT_EQ(*model.items()[0].data, joined(backup.whole));

    scene.selectRows(0, 0);
    const auto saved = scene.bench.folder.path() / "Machinedrum backup.syx";
    // The fake save panel answers with this path, and the name it was offered has to be the item's
    // display name.
    scene.bench.harness.filePanels->saveAnswers.push_back(saved);
    const std::string shownName = model.items()[0].displayName;
    scene.click("saveSelectedButton");
    ASSERT_TRUE(scene.runUntil([&] { return !model.isExporting(); }));
    ASSERT_EQ(scene.bench.harness.filePanels->saveRequests.size(), 1u);
    EXPECT_EQ(scene.bench.harness.filePanels->saveRequests[0].nameFieldValue, shownName);
    const Bytes file = fileBytes(saved);
    EXPECT_EQ(file, joined(backup.whole));
    // The saved file is parsed back and has to validate as a backup under the standard bank
    // profile.
    EXPECT_TRUE(MachinedrumDumpValidator::validateBackup(SysExFileCodec::parse(file).messages,
                                                        MachinedrumBankProfile::standard)
                    .isValid());
    saveScreenshot(*scene.window, "scenario-machinedrum-backup");
}

TEST(WindowScenario, AMachineRejectedOnceIsInstalledWhenSendIsClickedAgain) {
    ScenarioWindow<ScenarioBench> scene("Machinedrum");
    // A simulated MDS Machinedrum attached to the bench's ports; the next line sets it up so that
    // the first send is rejected as busy with detail 0.
    SimulatedMDSMachinedrum machinedrum(scene.bench.harness.platform(), scene.bench.ports.destination,
                                        scene.bench.ports.source);
    machinedrum.rejectMachine(1, 11, 0); // busy
    scene.open({.delayTicks = 0, .useMDSHandshake = true});
    AppModel& model = *scene.bench.model;
    scene.dropFiles({scene.bench.folder.write("Drums.syx", threeMachineFile())});
    scene.selectRows(0, 0);
    ASSERT_EQ(scene.bench.selectedNames(), std::vector<std::string>{"Drums.syx"});

    // Each click records the send button's labels, expects Cancel and a disabled Receive while the
    // send runs, and then waits until the send ends.
    const auto clickSend = [&] {
        const ShownTexts send(model, scene.labelOf("sendButton"));
        scene.click("sendButton");
        EXPECT_EQ(scene.label("sendButton"), "Cancel");
        EXPECT_FALSE(scene.find("receiveButton").isEnabled());
        ASSERT_TRUE(scene.runUntil([&] { return !model.isSending(); }));
        EXPECT_EQ(send.seen(), (QStringList{"Send", "Cancel", "Send"}));
    };
    // The first send stops at the rejected machine: the item fails with the rejection text, and
    // one machine had already been stored.
    clickSend();
    const std::string rejection = "Machinedrum rejected the machine: busy (detail 0).";
    EXPECT_EQ(scene.bench.item("Drums.syx").state, TransferItem::State::failed(rejection));
    EXPECT_EQ(scene.status().toStdString(),
              rejection + " \u2022 1 MDS machine already stored; remaining queue stopped");
    EXPECT_EQ(machinedrum.storedCount(), 1u);
    saveScreenshot(*scene.window, "scenario-machine-rejected");

    // Clicking Send again installs all three machines, so the item becomes installed and the
    // device has stored four in total.
    clickSend();
    EXPECT_EQ(scene.bench.item("Drums.syx").state.kind, TransferItem::State::Kind::installed);
    EXPECT_EQ(scene.status(), "Installed 3 MDS machines");
    EXPECT_EQ(machinedrum.storedCount(), 4u) << "the first machine is stored again with the other two";
    saveScreenshot(*scene.window, "scenario-machines-installed");
}

} // namespace
} // namespace q7::testing
