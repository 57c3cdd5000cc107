#pragma once

// An AppModel on hand-driven queues and a manual clock, with an in-memory
// settings store and, when a test asks for one, the simulated MIDI platform
// beneath a real CoreMIDITransport.

#include "model/state/AppModel.hpp"
#include "model/support/ScriptedDiagnosticPrompts.hpp"
#include "model/support/ScriptedFilePanels.hpp"
#include "model/support/WireTimeClock.hpp"
#include "platform/defaults/InMemoryUserDefaults.hpp"
#include "platform/dispatch/MainQueue.hpp"
#include "platform/midi/simulated/SimulatedMIDIPlatform.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace q7::testing {

class ModelHarness final {
public:
    // wireStep: how far virtual time moves at a time while the test's thread
    // waits for the wire (see WireTimeClock).
    explicit ModelHarness(std::chrono::nanoseconds wireStep = std::chrono::microseconds(100));
    ~ModelHarness();

    // The simulated MIDI service the model's platform transport runs on;
    // made on first use.
    SimulatedMIDIPlatform& platform();
    // A source and a destination of the simulated service, as the platform knows them.
    struct Ports {
        MIDIEndpointRef source = 0;
        MIDIEndpointRef destination = 0;
    };
    // Adds a source and a destination with these identifiers.
    Ports addEndpoints(std::int32_t inputID, std::int32_t outputID, const std::string& name = "Device");

    AppModelEnvironment environment();
    std::shared_ptr<AppModel> start(AppModel::Parameters parameters = {});

    // Runs the main queue and the work queues until none has work due.
    void runUntilIdle();
    // Runs the queues until condition holds, waiting for work that other
    // threads (the transport's, the simulated driver's) post. Fails after a
    // real-time limit instead of hanging.
    bool runUntil(const std::function<bool()>& condition,
                  std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Runs the queues until everything the simulated devices have sent by
    // now has been handled: the simulated service has run the input that is
    // due, each started model's transport has decoded what its read callbacks
    // were given and handed on every complete message, and the queues have
    // run what that posted, over again while running them sends more (a
    // device answers at once). Its receive ingress hands input on from a
    // thread of its own that no clock sees: virtual time must not move while
    // a message is still on its way (a reply would find its request timed
    // out). Bytes that make no message (an unfinished one, realtime bytes,
    // input nobody listens to) are not waited for.
    void settleInput();
    // Moves virtual time once input is settled and the threads that wait on
    // it are at rest (the queues run meanwhile, for a thread may wait on the
    // main queue), then lets the simulated MIDI service run what has become
    // due. Throws when a thread is still busy after a real-time limit instead
    // of hanging.
    void advance(std::chrono::nanoseconds delay);

    // Tests move time with clock; the model and the simulated service run on
    // wireClock, which lets wire time pass while the test's thread waits in a send.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<WireTimeClock> wireClock;
    std::shared_ptr<MainQueue> mainQueue;
    std::vector<std::shared_ptr<MainQueue>> workQueues;
    std::shared_ptr<InMemoryUserDefaults> store = std::make_shared<InMemoryUserDefaults>();
    // How often the model asked for the MIDI platform.
    int platformRequests = 0;
    // The answers before a diagnostic capture, and the program facts it records.
    std::shared_ptr<ScriptedDiagnosticPrompts> diagnosticPrompts = std::make_shared<ScriptedDiagnosticPrompts>();
    DiagnosticSessionFacts sessionFacts{.os = "Test OS 1; Linux 6.1 x86_64", .processID = 4242, .commit = "abc123",
                                        .binarySHA256 = std::string(64, 'f')};
    // The open and save panels the model is given, answered from their script.
    std::shared_ptr<ScriptedFilePanels> filePanels = std::make_shared<ScriptedFilePanels>();
    // The file-name sort's locale, pinned so that orders do not follow the machine.
    std::string fileNameLocale = "en_US";
    // When set, the model's work queues (and its drivers' queues) are serial
    // queues with threads of their own on wireClock, which waits there as the
    // manual clock does: time moves only when the test moves it.
    bool threadedWorkQueues = false;
    // When set, the model is given this platform instead of the simulated one.
    std::function<std::shared_ptr<MIDIPlatform>()> platformOverride;

private:
    void wake();
    // The queues until none has work due; how many pieces of work ran.
    std::size_t runQueuesUntilIdle();
    // The simulated service's due work, then each started model's received
    // input up to its main queue; runs no queue of the test's thread.
    void settleTransports();

    // The models start() made, for their transports.
    std::vector<std::weak_ptr<AppModel>> models_;
    std::shared_ptr<SimulatedMIDIPlatform> platform_;
    std::mutex mutex_;
    std::condition_variable posted_;
    std::uint64_t posts_ = 0;
};

// Every notification the model sent, in order.
class PropertyLog final {
public:
    explicit PropertyLog(AppModel& model);
    ~PropertyLog();
    std::size_t count(AppModelProperty property) const;

private:
    AppModel& model_;
    std::uint64_t token_;
    std::vector<AppModelProperty> seen_;
};

} // namespace q7::testing
