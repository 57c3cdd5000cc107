#pragma once

// The application model started as a user starts it: its stored preferences
// name the input and output of one instrument on the simulated MIDI service,
// its files live in a fresh temporary folder, and the test works it through
// the operations the window calls, in virtual time.

#include "model/support/LibraryFixtures.hpp"
#include "model/support/ModelHarness.hpp"

#include "support/FileInspection.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace q7::testing {

class ScenarioBench {
public:
    static constexpr std::int32_t inputID = 31;
    static constexpr std::int32_t outputID = 32;

    // Virtual time moves a millisecond at a time while the model waits for
    // the wire: exact enough for pacing at the speeds of MIDI, and cheap
    // for transfers of many seconds.
    explicit ScenarioBench(const std::string& instrumentName = "Instrument")
        : harness(std::chrono::milliseconds(1)), ports(harness.addEndpoints(inputID, outputID, instrumentName)) {}

    // Stores the preferences with the instrument's route and starts the model.
    void start(AppPreferences preferences, AppModel::Parameters parameters = {}) {
        preferences.inputEndpointID = inputID;
        preferences.outputEndpointID = outputID;
        preferences.save(*harness.store);
        harness.store->set(PreferenceKeys::openLoopDelayMigration(), true);
        parameters.automaticallyDetectTurbo = false;
        model = harness.start(parameters);
    }

    // Lets virtual time pass, step by step, until condition holds; time
    // moves only once everything the instrument sent has been handled.
    bool advanceUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60),
                      std::chrono::milliseconds step = std::chrono::milliseconds(100)) {
        for (std::chrono::nanoseconds passed{}; passed < limit; passed += step) {
            harness.settleInput();
            if (condition()) {
                return true;
            }
            harness.advance(step);
        }
        harness.settleInput();
        return condition();
    }

    // The Load command's road: imports the files and waits for the batch.
    void importFiles(std::vector<std::filesystem::path> files) {
        model->importFromUser(std::move(files));
        ASSERT_TRUE(harness.runUntil([&] { return !model->isImporting(); }));
    }
    // Selects the items of these names, as clicks in the table do.
    void select(const std::vector<std::string>& names) {
        std::set<UUID> ids;
        for (const std::string& name : names) {
            ids.insert(item(name).id);
        }
        model->selection.set(std::move(ids));
    }
    // Saves the selection to destination (a file for one item, a folder for several).
    void saveSelection(const std::filesystem::path& destination) {
        model->exportSelectedFromUser(destination);
        ASSERT_TRUE(harness.runUntil([&] { return !model->isExporting(); }));
    }
    // The Receive button, then the instrument's part, then Stop; waits until
    // the receive is finalised.
    void receive(const std::function<void()>& instrumentSends, std::int64_t byteCount) {
        model->toggleReceiving();
        ASSERT_TRUE(model->isReceiving());
        instrumentSends();
        ASSERT_TRUE(advanceUntil([&] { return model->receivedByteCount() >= byteCount; }));
        model->toggleReceiving();
        ASSERT_TRUE(advanceUntil([&] { return !model->isReceiving(); }));
    }
    bool sendSelection() {
        model->sendSelected();
        return harness.runUntil([&] { return !model->isSending(); });
    }

    const TransferItem& item(const std::string& name) const {
        for (const TransferItem& item : model->items()) {
            if (item.displayName == name) {
                return item;
            }
        }
        throw std::runtime_error("no item " + name);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const TransferItem& item : model->items()) {
            result.push_back(item.displayName);
        }
        return result;
    }
    std::vector<std::string> selectedNames() const {
        std::vector<std::string> result;
        for (const TransferItem& item : model->selectedItems()) {
            result.push_back(item.displayName);
        }
        return result;
    }

    FixtureFolder folder;
    ModelHarness harness;
    ModelHarness::Ports ports;
    std::shared_ptr<AppModel> model;
};

inline Bytes fileBytes(const std::filesystem::path& path) { return testing_support::readBytes(path); }

} // namespace q7::testing
