/*
 * Starts, stops and feeds the diagnostic capture. Starting asks three chained asynchronous
 * questions, each answer leading to the next. diagnosticQuestions_ watches a token held by their
 * completions, so a second start is refused while any completion is still pending. A full set of
 * answers builds session and route metadata, creates a recorder and publishes it through
 * diagnosticCapture_ before the transport starts recording. recordDiagnostic writes to whatever
 * capture is current and reports write failures on the main queue for that capture's serial.
 */
#include "model/state/AppModel.hpp"

#include "core/base/Unicode.hpp"
#include "platform/files/FolderName.hpp"

#include <exception>

namespace q7 {

namespace {

// These are indexed in the same order as the route form's four answers: answers[0] goes to
// interfaceDriverFirmware, and so on.
constexpr std::array<std::string_view, 4> routeKeys{"interfaceDriverFirmware", "targetDeviceFirmware", "route",
                                                    "captureMethodTimebase"};

// "7:Device Out" for the listed endpoint with the stored identifier, online or not.
std::optional<std::string> endpointField(std::optional<std::int32_t> id, const std::vector<MIDIEndpoint>& endpoints) {
    // With no stored identifier, or none matching a listed endpoint, the metadata has no entry for
    // it.
    if (!id) {
        return std::nullopt;
    }
    for (const MIDIEndpoint& endpoint : endpoints) {
        if (endpoint.id == *id) {
            return std::to_string(endpoint.id) + ":" + endpoint.name;
        }
    }
    return std::nullopt;
}

} // namespace

void AppModel::toggleDiagnosticCapture() {
    if (tracingTransport_->isRecording()) {
        stopDiagnosticCapture();
    } else {
        startDiagnosticCapture();
    }
}

// Three questions, each answered later: the warning, the folder, the route.
// They do not hold the Settings window, so the command may come again while
// they are open: it then asks nothing new and says why.
void AppModel::startDiagnosticCapture() {
    const std::shared_ptr<DiagnosticCapturePrompts> prompts = environment_.diagnosticCapturePrompts;
    if (!prompts) {
        return;
    }
    if (!diagnosticQuestions_.expired()) {
        raiseAlert("Diagnostic capture is waiting for the answers to its open questions; answer or cancel them "
                   "first.");
        return;
    }
    // The token's value is unused. It lives only as long as some pending completion captures it,
    // so diagnosticQuestions_ also expires if the prompts drop a completion without calling it.
    const auto questions = std::make_shared<const int>(0);
    diagnosticQuestions_ = questions;
    // An answer that ends the questions, whatever it is, ends the wait.
    const auto answered = [](const std::weak_ptr<AppModel>& weak) {
        const auto model = weak.lock();
        if (model) {
            model->diagnosticQuestions_.reset();
        }
        return model;
    };
    // The prompts keep the open question's answer; it holds them weakly, so
    // that a question left open does not keep both alive.
    const std::weak_ptr<DiagnosticCapturePrompts> weakPrompts = prompts;
    // Each step stops and clears the wait if the answer is a cancel, or if the model or the
    // prompts have ended.
    prompts->confirmStart([weak = weak_from_this(), weakPrompts, questions, answered](bool confirmed) {
        const auto prompts = weakPrompts.lock();
        if (!confirmed || weak.expired() || !prompts) {
            answered(weak);
            return;
        }
        prompts->chooseFolder([weak, weakPrompts, questions, answered](std::optional<std::filesystem::path> folder) {
            const auto prompts = weakPrompts.lock();
            // An empty path counts as cancelled.
            if (!folder || folder->empty() || weak.expired() || !prompts) {
                answered(weak);
                return;
            }
            prompts->describeRoute([weak, folder = *folder, questions,
                                    answered](std::optional<DiagnosticCapturePrompts::RouteAnswers> answers) {
                static_cast<void>(questions); // held only while this question is open
                const auto model = answered(weak);
                if (!model || !answers) {
                    return;
                }
                // The recording state is checked again here, because it may have changed while the
                // questions were open.
                if (model->tracingTransport_->isRecording()) {
                    model->raiseAlert("Diagnostic capture was not started: a capture is already recording.");
                    return;
                }
                if (const auto route = model->diagnosticRouteMetadata(*answers)) {
                    model->beginDiagnosticCapture(folder, *route);
                }
            });
        });
    });
}

void AppModel::beginDiagnosticCapture(const std::filesystem::path& folder, const MIDIDiagnosticFields& route) {
    MIDIDiagnosticFields metadata = diagnosticSessionMetadata();
    // Route entries overwrite any session entry with the same key.
    for (const auto& [key, value] : route) {
        metadata[key] = value;
    }

    std::shared_ptr<MIDIDiagnosticRecorder> recorder;
    try {
        recorder = std::make_shared<MIDIDiagnosticRecorder>(folder, metadata,
                                                            MIDIDiagnosticClocks{.monotonic = environment_.clock});
    } catch (const std::exception& error) {
        // A recorder that cannot be created leaves the capture state, transport and status text
        // untouched.
        raiseAlert("Could not start diagnostic capture: " + std::string(error.what()));
        return;
    }
    // The recorder is made current before the transport starts recording into it.
    diagnosticCapture_.replace(recorder);
    tracingTransport_->startRecording(recorder);
    diagnosticCaptureStatus.set("Recording: " + folderName(folder));
    statusText.set("Diagnostic capture active");
    recordDiagnostic("session.operatorStarted");
}

void AppModel::stopDiagnosticCapture() {
    // This event is written while the capture is still current, so it reaches the finishing
    // recorder.
    recordDiagnostic("session.operatorStopped");
    // Out of reach of other threads first, so none records into a finished capture.
    diagnosticCapture_.replace(nullptr);
    tracingTransport_->stopRecording();
    diagnosticCaptureStatus.set("Off");
    statusText.set("Diagnostic capture stopped");
}

void AppModel::recordDiagnostic(std::string_view name, const MIDIDiagnosticFields& fields) {
    // The current capture is read once, so the recorder used and the serial reported belong to the
    // same capture.
    const DiagnosticCaptureState::Capture capture = diagnosticCapture_.current();
    if (!capture.recorder) {
        return;
    }
    try {
        capture.recorder->record(name, fields);
    } catch (const std::exception& error) {
        std::string text = "MIDI diagnostics failed: " + std::string(error.what());
        // On the main queue the failure is handled at once. From any other thread it is posted
        // there, with the model held weakly so a queued report does not keep it alive.
        if (environment_.mainQueue->isCurrent()) {
            diagnosticWriteFailed(capture.serial, std::move(text));
            return;
        }
        environment_.mainQueue->async([weak = weak_from_this(), serial = capture.serial, text = std::move(text)] {
            if (const auto model = weak.lock()) {
                model->diagnosticWriteFailed(serial, text);
            }
        });
    }
}

void AppModel::diagnosticWriteFailed(std::uint64_t captureSerial, std::string text) {
    // The alert is raised only when the capture state accepts this serial through
    // takeFailureAlert.
    if (diagnosticCapture_.takeFailureAlert(captureSerial)) {
        raiseAlert(std::move(text));
    }
}

MIDIDiagnosticFields AppModel::diagnosticSessionMetadata() const {
    // A session-facts hook in the environment takes precedence over the process's own facts.
    const DiagnosticSessionFacts facts = environment_.diagnosticSessionFacts ? environment_.diagnosticSessionFacts()
                                                                             : DiagnosticSessionFacts::current();
    MIDIDiagnosticFields metadata{
        {"os", facts.os},
        {"processID", std::to_string(facts.processID)},
        {"sdsDeviceID", std::to_string(preferences().deviceNumber)},
        {"sdsHandshake", preferences().useHandshake ? "true" : "false"},
        {"turboLimit", std::string(rawValue(preferences().turboLimit))},
    };
    if (facts.commit) {
        metadata["commit"] = *facts.commit;
    }
    if (facts.binarySHA256) {
        metadata["binarySHA256"] = *facts.binarySHA256;
    }
    // For example, stored input 7 listed as "Device In" gives inputEndpoint "7:Device In".
    if (auto input = endpointField(preferences().inputEndpointID, endpoints().inputs)) {
        metadata["inputEndpoint"] = std::move(*input);
    }
    if (auto output = endpointField(preferences().outputEndpointID, endpoints().outputs)) {
        metadata["outputEndpoint"] = std::move(*output);
    }
    return metadata;
}

std::optional<MIDIDiagnosticFields>
AppModel::diagnosticRouteMetadata(const DiagnosticCapturePrompts::RouteAnswers& answers) {
    MIDIDiagnosticFields fields;
    for (std::size_t i = 0; i < routeKeys.size(); ++i) {
        // Surrounding white space is trimmed. A field of only spaces is empty, and the first such
        // field stops the capture with an alert.
        std::string answer = Unicode::trimmedWhiteSpace(answers[i]);
        if (answer.empty()) {
            raiseAlert("Diagnostic capture was not started: interface, target, route, and capture-method metadata "
                       "are required.");
            return std::nullopt;
        }
        fields[std::string(routeKeys[i])] = std::move(answer);
    }
    return fields;
}

} // namespace q7
