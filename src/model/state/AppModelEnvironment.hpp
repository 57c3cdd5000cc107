#pragma once

#include "model/state/FilePanels.hpp"
#include "model/diagnostics/DiagnosticCapturePrompts.hpp"
#include "model/diagnostics/DiagnosticSessionFacts.hpp"
#include "model/state/ModalAlert.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MonotonicClock.hpp"
#include "platform/midi/MIDIPlatform.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace q7 {

// What the model is given by whoever starts it: the application gives the
// real services, tests give manual queues, a manual clock, a simulated MIDI
// platform and an in-memory store.
struct AppModelEnvironment {
    // The main loop: every change of model state runs here.
    std::shared_ptr<DispatchQueue> mainQueue;
    // The monotonic clock of every timer, pause and rate.
    std::shared_ptr<MonotonicClock> clock = MonotonicClock::system();
    // Makes one of the model's serial work queues; a SerialQueue when unset.
    std::function<std::shared_ptr<DispatchQueue>(const std::string& label)> makeWorkQueue;
    // The MIDI service beneath the platform transport; asked only when the
    // model chooses that transport.
    std::function<std::shared_ptr<MIDIPlatform>()> makeMIDIPlatform;
    // The preferences and open-file records.
    std::shared_ptr<UserDefaults> preferencesStore;
    // The locale of the model's text comparisons (an ICU identifier such as
    // "en_US"); the process's default locale when empty.
    std::string locale;
    // The questions before a diagnostic capture; without them no capture starts.
    std::shared_ptr<DiagnosticCapturePrompts> diagnosticCapturePrompts;
    // What a capture records about the program; DiagnosticSessionFacts::current when unset.
    std::function<DiagnosticSessionFacts()> diagnosticSessionFacts;
    // Shows the questions the model must wait for, such as the quit confirmation.
    std::shared_ptr<ModalAlertPresenting> modalAlerts;
    // The locale of the file-name sort; empty takes the user's locale.
    std::string fileNameLocale;
    // The open and save panels; without them no panel operation does anything.
    std::shared_ptr<FilePanelPresenting> filePanels;
    // Runs on the export queue before each file of a batch save is moved into
    // place (index, destination); what it throws fails the move. The
    // application leaves it empty; tests use it to fail a move.
    std::function<void(std::size_t index, const std::filesystem::path& destination)> beforeCommittingExportEntry;
};

} // namespace q7
