/*
 * Builds a MainWindow over a model started by a ModelHarness with a mock MIDI transport, then puts
 * that model into a named WindowState by setting its published flags directly. Construction keeps
 * an order: the test application first, preferences saved before the harness starts the model,
 * then the window over the started model. in() builds a bench, selects two items except in the two
 * nothing-selected states, then sets the flags for the state. find looks up the window's children
 * by object name.
 */
#pragma once

// The main window over a model on the harness, with a mock transport that
// lists one input and one output, and the ways to put that model into each
// state the window tells apart.

#include "midi/transport/MockMIDITransport.hpp"
#include "model/support/ItemFixtures.hpp"
#include "model/support/ModelHarness.hpp"
#include "ui/MainWindow.hpp"
#include "ui/QtTestApplication.hpp"

#include <QAction>
#include <QPushButton>

#include <gtest/gtest.h>

namespace q7::testing {

// name() indexes its array by these values, so each enumerator needs a label at the same position.
enum class WindowState {
    idleNothingSelected,
    idleSelected,
    sending,
    sendingNothingSelected,
    receiving,
    receivingWhileSaving,
    finishingReceive,
    importing,
    saving,
    creatingFiles,
    turboNegotiating,
    turboDetecting,
};

inline const char* name(WindowState state) {
    constexpr const char* names[] = {"idle, nothing selected", "idle, items selected", "sending",
                                     "sending, nothing selected", "receiving", "receiving while saving",
                                     "finishing a receive", "importing", "saving", "creating files",
                                     "Turbo negotiation in flight", "Turbo detection only"};
    return names[static_cast<int>(state)];
}

struct MainWindowBench {
    ModelHarness harness;
    // The endpoints carry ids 11 and 12, the ids the detectTurbo preferences store as the route.
    std::shared_ptr<MockMIDITransport> transport = std::make_shared<MockMIDITransport>(
        MIDIEndpointSnapshot{{{.id = 11, .name = "TM-1 Out"}}, {{.id = 12, .name = "TM-1 In"}}});
    std::shared_ptr<AppModel> model;
    std::unique_ptr<MainWindow> window;

    // With detectTurbo the stored route starts a passive Turbo detection.
    explicit MainWindowBench(bool detectTurbo = false) {
        // Made before any widget, so MainWindow has an application to live in.
        qtTestApplication();
        if (detectTurbo) {
            // Saved before start so the model finds a stored route as it starts and can begin
            // detection from it.
            AppPreferences{.inputEndpointID = 11, .outputEndpointID = 12}.save(*harness.store);
        }
        model = harness.start({.transport = transport, .automaticallyDetectTurbo = detectTurbo});
        window = std::make_unique<MainWindow>(model);
    }

    void selectTwoItems() {
        std::vector<TransferItem> list{sysExItem("Kick.syx", {sps1UWName()}), audioItem("Snare.wav")};
        // Source paths make both items count as coming from files.
        list[0].sourceURL = "/samples/Kick.syx";
        list[1].sourceURL = "/samples/Snare.wav";
        model->selection.set({list[0].id, list[1].id});
        model->items.set(std::move(list));
    }

    static std::unique_ptr<MainWindowBench> in(WindowState state) {
        // Only the Turbo-detection state asks the constructor for a stored route.
        auto bench = std::make_unique<MainWindowBench>(state == WindowState::turboDetecting);
        AppModel& model = *bench->model;
        if (state != WindowState::idleNothingSelected && state != WindowState::sendingNothingSelected) {
            bench->selectTwoItems();
        }
        switch (state) {
        case WindowState::idleNothingSelected:
        case WindowState::idleSelected:
            break;
        case WindowState::sending:
        case WindowState::sendingNothingSelected:
            model.isSending.set(true);
            break;
        case WindowState::receiving:
            model.isReceiving.set(true);
            break;
        case WindowState::receivingWhileSaving:
            model.isReceiving.set(true);
            model.isExporting.set(true);
            break;
        case WindowState::finishingReceive:
            model.isReceiving.set(true);
            model.isFinishingReceive.set(true);
            break;
        case WindowState::importing:
            model.isImporting.set(true);
            break;
        case WindowState::saving:
            model.isExporting.set(true);
            break;
        case WindowState::creatingFiles:
            model.isConverting.set(true);
            break;
        case WindowState::turboNegotiating:
            // Moves the model into waiting for a Turbo response with no payload.
            model.applyTurboTransition({TurboNegotiation::State::waitingForResponse(std::nullopt), {}});
            model.statusText.set("Negotiating"); // the Turbo state itself is not published
            break;
        case WindowState::turboDetecting:
            // Confirms that the stored route really started detection before the status is set.
            EXPECT_TRUE(model.isTurboDetecting());
            model.statusText.set("Detecting");
            break;
        }
        return bench;
    }

    template <typename T = QPushButton>
    T& find(const char* objectName) const {
        // Searches below the window itself, so any action or widget it owns can be found by object
        // name.
        return findWidget<T>(*window, objectName);
    }
};

} // namespace q7::testing
