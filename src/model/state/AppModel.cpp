/*
 * Builds the application model and runs its start-up, alert display and delivery of background
 * results. create constructs the model and only then chooses a transport and runs start-up. Those
 * two steps need weak_from_this, which is empty until a shared_ptr owns the model. The constructor
 * installs the first observer, makes the four work queues, clamps the timing parameters and loads
 * the preferences. Alerts combine the standing texts with the latest operation's alert. Results
 * from the work queues return through deliverResult, which drops any result whose operation has
 * ended or restarted since it was posted.
 */
#include "model/state/AppModel.hpp"

#include "midi/transport/CoreMIDITransport.hpp"
#include "midi/transport/MockMIDITransport.hpp"
#include "platform/ApplicationIdentifier.hpp"
#include "platform/midi/alsa/AlsaMIDIPlatform.hpp"
#include "platform/dispatch/SerialQueue.hpp"

#include <cmath>
#include <utility>

namespace q7 {

namespace {

// The larger of value and bound; a value that is not a number gives the bound.
double atLeast(double value, double bound) { return std::isnan(value) ? bound : std::max(value, bound); }

// Each queue's label is the application-scoped name plus the suffix. The environment's factory is
// used when it has one; otherwise the queue is a SerialQueue on the environment's clock.
std::shared_ptr<DispatchQueue> makeQueue(const AppModelEnvironment& environment, std::string_view suffix) {
    const std::string label = applicationScoped(suffix);
    if (environment.makeWorkQueue) {
        return environment.makeWorkQueue(label);
    }
    return std::make_shared<SerialQueue>(label, environment.clock);
}

} // namespace

// The transport and start-up steps run only after make_shared, because installTransportCallbacks
// relies on weak_from_this.
std::shared_ptr<AppModel> AppModel::create(AppModelEnvironment environment, Parameters parameters) {
    auto model = std::make_shared<AppModel>(Passkey{}, std::move(environment), parameters);
    model->chooseTransport(parameters);
    model->start();
    return model;
}

AppModel::AppModel(Passkey, AppModelEnvironment environment, const Parameters& parameters)
    : environment_(std::move(environment)),
      preferencesStore_(environment_.preferencesStore),
      offlineHealthCheck_(parameters.offlineHealthCheck) {
    // The first observer: derived views are stale before anyone else hears of a change.
    observation.addObserver([this](AppModelProperty property) {
        // Any property other than items only marks its derived views stale.
        if (property != AppModelProperty::items) {
            presentation_.invalidate(property);
            return;
        }
        // Taken, not read: a change made while observers run is a new one.
        changedItemIndex_ = std::exchange(pendingChangedItemIndex_, std::nullopt);
        // After a modifyItem only that one row is rebuilt. Any other change to items invalidates
        // the whole presentation.
        if (changedItemIndex_) {
            presentation_.itemChanged(*changedItemIndex_, items()[*changedItemIndex_]);
        } else {
            presentation_.invalidate(property);
        }
    });
    sendQueue_ = makeQueue(environment_, ".transfer.send");
    importQueue_ = makeQueue(environment_, ".files.import");
    exportQueue_ = makeQueue(environment_, ".files.export");
    conversionQueue_ = makeQueue(environment_, ".files.conversion");

    // Negative values and NaN become 0, so -1 gives 0.
    turboResponseTimeout_ = atLeast(parameters.turboResponseTimeout, 0);
    turboDetectionTimeout_ = atLeast(parameters.turboDetectionTimeout, 0);
    if (parameters.monomachineRepairTimeout) {
        // The override is at least 0.01; a NaN value gives exactly 0.01.
        backupRepairTimeoutOverride_ = atLeast(*parameters.monomachineRepairTimeout, 0.01);
    }
    if (parameters.monomachineRepairMaximumAttempts) {
        // At least one attempt is always made, so 0 or a negative value gives 1.
        backupRepairMaximumAttempts_ = std::max<std::int64_t>(*parameters.monomachineRepairMaximumAttempts, 1);
    }
    backupRepairInterRequestDelay_ = atLeast(parameters.monomachineRepairInterRequestDelay, 0);
    // An offline health check turns off both automatic Turbo detection and unsolicited Turbo
    // synchronisation.
    automaticallyDetectTurbo_ = parameters.automaticallyDetectTurbo && !parameters.offlineHealthCheck;
    allowsUnsolicitedTurboSync_ = !parameters.offlineHealthCheck;

    // The didSet hooks are installed only in start, so loading the preferences here runs no change
    // handling.
    preferences.set(AppPreferences::load(*preferencesStore_));
    // The sample position is never restored.
    preferencesStore_->remove(PreferenceKeys::samplePosition());
}

AppModel::~AppModel() {
    // The detection generation is advanced before the transport is touched.
    ++turboDetectionGeneration_;
    if (turboTransportOverrideApplied_ && transport_) {
        try {
            // A throw would escape a destructor, which is implicitly noexcept and would end the
            // program, so the error is caught and ignored.
            transport_->configureMaximumSysExSpeed(std::nullopt);
        } catch (const std::exception&) {
            // The transport restores the speed itself when it goes away.
        }
    }
}

void AppModel::chooseTransport(const Parameters& parameters) {
    std::shared_ptr<MIDITransporting> base = parameters.transport;
    // Without a given transport, the offline check uses a mock transport with an empty endpoint
    // snapshot and never opens the MIDI platform.
    if (!base && parameters.offlineHealthCheck) {
        base = std::make_shared<MockMIDITransport>(MIDIEndpointSnapshot{});
    }
    if (!base) {
        try {
            std::shared_ptr<MIDIPlatform> platform =
                environment_.makeMIDIPlatform ? environment_.makeMIDIPlatform() : std::make_shared<AlsaMIDIPlatform>();
            CoreMIDITransport::Options options;
            options.clock = environment_.clock;
            base = CoreMIDITransport::create(std::move(platform), options);
        } catch (const MIDITransportError& error) {
            base = std::make_shared<MockMIDITransport>(MIDIEndpointSnapshot{});
            // A transport failure does not stop start-up: a mock transport is used instead, and
            // the error waits in pendingAlert_ until start raises it as a standing alert.
            pendingAlert_ = error.description();
        }
    }
    // Whichever transport is chosen is always wrapped for tracing, and transport_ and
    // tracingTransport_ point to the same object.
    tracingTransport_ = MIDITracingTransport::create(std::move(base), environment_.clock);
    transport_ = tracingTransport_;
}

void AppModel::start() {
    if (pendingAlert_) {
        // std::exchange clears the pending alert as it is raised, so it is shown once.
        raiseStandingAlert(*std::exchange(pendingAlert_, std::nullopt));
    }
    watchSettingsStorage();
    // The endpoint list is published before the transport callbacks are installed, and before the
    // preference and sample-position hooks exist.
    endpoints.set(transport_->endpointSnapshot());
    installTransportCallbacks();
    preferences.setDidSet([this](const AppPreferences& previous) { preferencesDidChange(previous); });
    samplePosition.setDidSet([this](const std::int64_t&) { samplePositionDidChange(); });
    // In an offline check the status texts are fixed and the endpoint snapshot is never acted on.
    if (offlineHealthCheck_) {
        statusText.set("Offline health check; MIDI access disabled");
        turboStatus.set("1x");
    } else {
        handleEndpointSnapshot(endpoints());
    }
    if (preferences().reloadFiles) {
        restoreOpenFiles();
    }
}

void AppModel::installTransportCallbacks() {
    const std::weak_ptr<AppModel> weak = weak_from_this();
    const std::shared_ptr<DispatchQueue> main = environment_.mainQueue;
    // Every callback hops to the main queue and holds the model only weakly, so a callback that
    // arrives after the model is gone does nothing.
    transport_->setOnEndpointsChanged([weak, main](const MIDIEndpointSnapshot& snapshot) {
        main->async([weak, snapshot] {
            if (const auto model = weak.lock()) {
                model->handleEndpointSnapshot(snapshot);
            }
        });
    });
    transport_->setOnReceiveBytes([weak, main](const Bytes& message) {
        main->async([weak, message] {
            if (const auto model = weak.lock()) {
                model->handleIncoming(message);
            }
        });
    });
    transport_->setOnTransportIssue([weak, main](const MIDITransportIssue& issue) {
        main->async([weak, issue] {
            if (const auto model = weak.lock()) {
                model->handleTransportIssue(issue);
            }
        });
    });
}

bool AppModel::configurationLocked() const {
    return isSending() || isReceiving() || turboState_.isWaiting() || isImporting() || isExporting() ||
           isConverting();
}

// Replaces any earlier operation alert. The returned serial is the advanced one: from serial 4 it
// returns 5, and clearAlertRaisedBy(5) succeeds only until another raise or a dismissal moves the
// serial on.
std::uint64_t AppModel::raiseAlert(std::string text) {
    operationAlert_ = std::move(text);
    showAlerts();
    return ++alertSerial_;
}

bool AppModel::clearAlertRaisedBy(std::uint64_t serial) {
    // The clear is refused when the serial has moved on or the operation alert was already
    // cleared, and standing alerts are never touched.
    if (serial != alertSerial_ || !operationAlert_) {
        return false;
    }
    operationAlert_.reset();
    showAlerts();
    return true;
}

void AppModel::raiseStandingAlert(std::string text) {
    standingAlerts_.push_back(std::move(text));
    showAlerts();
}

void AppModel::dismissAlert() {
    // Advancing the serial makes any earlier raiser's later clear fail.
    ++alertSerial_;
    standingAlerts_.clear();
    operationAlert_.reset();
    alertMessage.set(std::nullopt);
}

void AppModel::showAlerts() {
    std::string text;
    for (const std::string& standing : standingAlerts_) {
        // Standing texts "A" and "B" with the operation alert "C" give "A\n\nB\n\nC". When there
        // are none, alertMessage becomes none rather than an empty string.
        text += (text.empty() ? "" : "\n\n") + standing;
    }
    if (operationAlert_) {
        text += (text.empty() ? "" : "\n\n") + *operationAlert_;
    }
    alertMessage.set(text.empty() ? std::nullopt : std::optional<std::string>(std::move(text)));
}

std::uint64_t& AppModel::generation(Operation operation) noexcept {
    switch (operation) {
    case Operation::importing: return importGeneration_;
    case Operation::exporting: return exportGeneration_;
    case Operation::converting: return conversionGeneration_;
    case Operation::sending: return sendGeneration_;
    case Operation::receiving: return receiveGeneration_;
    }
    // This return is reached only for a value outside the enumeration, and it falls back to the
    // import counter.
    return importGeneration_;
}

bool AppModel::isBusy(Operation operation) const noexcept {
    switch (operation) {
    case Operation::importing: return isImporting();
    case Operation::exporting: return isExporting();
    case Operation::converting: return isConverting();
    case Operation::sending: return isSending();
    case Operation::receiving: return isReceiving();
    }
    return false;
}

void AppModel::deliverResult(Operation operation, std::uint64_t generation, std::function<void(AppModel&)> apply,
                             std::function<bool(const AppModel&)> stillActive) {
    environment_.mainQueue->async([weak = weak_from_this(), operation, generation, apply = std::move(apply),
                                   stillActive = std::move(stillActive)] {
        const auto model = weak.lock();
        // The check runs on the main queue when the result arrives, not when it was posted. A
        // cancelled or restarted operation has a different generation, so its late result is
        // dropped.
        if (!model || !model->isBusy(operation) || model->generation(operation) != generation) {
            return;
        }
        // stillActive is optional. When given, it is asked after the generation check and can
        // still drop the result.
        if (stillActive && !stillActive(*model)) {
            return;
        }
        apply(*model);
    });
}

} // namespace q7
