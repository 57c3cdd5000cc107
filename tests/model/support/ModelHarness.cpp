/*
 * Drives an AppModel in tests on hand-run queues: the main queue and any non-threaded work queues
 * run only when the test calls the run methods. Each post to them raises a counter that runUntil
 * waits on. Virtual time lives in a ManualClock behind a WireTimeClock, whose callback settles the
 * simulated MIDI platform and each started model's transport. advance moves the clock only after
 * input is settled and other clock waiters are at rest. The simulated platform is made lazily and
 * handed to every model unless platformOverride is set.
 */
#include "model/support/ModelHarness.hpp"

#include "midi/transport/CoreMIDITransport.hpp"
#include "platform/dispatch/SerialQueue.hpp"

#include <algorithm>
#include <stdexcept>

namespace q7::testing {

// The wire clock settles transports whenever it lets wire time pass, and the main queue runs on
// that same clock.
ModelHarness::ModelHarness(std::chrono::nanoseconds wireStep)
    : wireClock(std::make_shared<WireTimeClock>(
          clock, [this] { settleTransports(); },
          wireStep)),
      mainQueue(std::make_shared<MainQueue>("main", wireClock)) {
    // A post to the main queue raises the counter that runUntil compares against.
    mainQueue->setWakeHandler([this] { wake(); });
}

ModelHarness::~ModelHarness() {
    // A model that outlives the harness (held by a window) must not wake it.
    mainQueue->setWakeHandler({});
    // Work queues made by environment() also capture this in their handler, so theirs are cleared
    // too.
    for (const auto& queue : workQueues) {
        queue->setWakeHandler({});
    }
    if (platform_) {
        platform_->stop();
    }
}

// The counter is raised under the lock, and the notify follows after the lock is released.
void ModelHarness::wake() {
    {
        std::lock_guard lock(mutex_);
        ++posts_;
    }
    posted_.notify_all();
}

SimulatedMIDIPlatform& ModelHarness::platform() {
    if (!platform_) {
        platform_ = std::make_shared<SimulatedMIDIPlatform>(wireClock);
    }
    return *platform_;
}

ModelHarness::Ports ModelHarness::addEndpoints(std::int32_t inputID, std::int32_t outputID, const std::string& name) {
    Ports ports;
    ports.source = platform().addSource({.name = name + " Out", .uniqueID = inputID});
    ports.destination = platform().addDestination({.name = name + " In", .uniqueID = outputID});
    platform().settle();
    return ports;
}

AppModelEnvironment ModelHarness::environment() {
    AppModelEnvironment environment;
    environment.mainQueue = mainQueue;
    environment.clock = wireClock;
    // With threadedWorkQueues set, each work queue is a SerialQueue with its own thread and is not
    // kept here. Otherwise it is a MainQueue, recorded in workQueues so that runQueuesUntilIdle
    // runs it and its posts wake runUntil.
    environment.makeWorkQueue = [this](const std::string& label) -> std::shared_ptr<DispatchQueue> {
        if (threadedWorkQueues) {
            return std::make_shared<SerialQueue>(label, wireClock);
        }
        auto queue = std::make_shared<MainQueue>(label, wireClock);
        queue->setWakeHandler([this] { wake(); });
        workQueues.push_back(queue);
        return queue;
    };
    // Every request is counted. An override replaces the simulated platform; without one, the
    // single shared simulated platform is made if needed and returned.
    environment.makeMIDIPlatform = [this]() -> std::shared_ptr<MIDIPlatform> {
        ++platformRequests;
        if (platformOverride) {
            return platformOverride();
        }
        platform();
        return platform_;
    };
    environment.preferencesStore = store;
    environment.locale = "en_US";
    environment.diagnosticCapturePrompts = diagnosticPrompts;
    // sessionFacts is read at each call, so a test may change it after the environment is built.
    environment.diagnosticSessionFacts = [this] { return sessionFacts; };
    environment.fileNameLocale = fileNameLocale;
    environment.filePanels = filePanels;
    return environment;
}

// The model is kept only as a weak pointer, for settleTransports. Running until idle lets its
// start-up work finish before it is returned.
std::shared_ptr<AppModel> ModelHarness::start(AppModel::Parameters parameters) {
    auto model = AppModel::create(environment(), std::move(parameters));
    models_.push_back(model);
    runUntilIdle();
    return model;
}

void ModelHarness::runUntilIdle() { runQueuesUntilIdle(); }

// Passes repeat until one runs nothing, because work on one queue may post to a queue already run
// in the same pass. The total tells settleInput whether anything happened.
std::size_t ModelHarness::runQueuesUntilIdle() {
    std::size_t total = 0;
    bool ran = true;
    while (ran) {
        std::size_t count = mainQueue->runUntilIdle();
        for (const auto& queue : workQueues) {
            count += queue->runUntilIdle();
        }
        total += count;
        ran = count > 0;
    }
    return total;
}

void ModelHarness::settleTransports() {
    if (platform_) {
        platform_->settle();
    }
    // Models already gone, or without a tracing transport, are skipped. Only a base that is a
    // CoreMIDITransport has received input to settle.
    for (const auto& weak : models_) {
        const auto model = weak.lock();
        if (!model || !model->tracingTransport()) {
            continue;
        }
        if (const auto transport = std::dynamic_pointer_cast<CoreMIDITransport>(model->tracingTransport()->base())) {
            transport->settleReceivedInput();
        }
    }
}

// Settling may post work, and running it may send more to simulated devices that answer at once,
// so both repeat until the queues run nothing.
void ModelHarness::settleInput() {
    do {
        settleTransports();
    } while (runQueuesUntilIdle() > 0);
}

bool ModelHarness::runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        // The counter is read before the queues run. A post made while they run or while the
        // condition is checked then ends the wait at once and starts another round. A false result
        // from wait_until means the deadline passed with no new post.
        std::uint64_t seen = 0;
        {
            std::lock_guard lock(mutex_);
            seen = posts_;
        }
        runUntilIdle();
        if (condition()) {
            return true;
        }
        std::unique_lock lock(mutex_);
        if (!posted_.wait_until(lock, deadline, [&] { return posts_ != seen; })) {
            return false;
        }
    }
}

void ModelHarness::advance(std::chrono::nanoseconds delay) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (true) {
        settleInput();
        // The 1 ms wait is retried, settling again each time, until the other clock waiters are at
        // rest or 10 s of real time pass.
        if (wireClock->waitForOthersAtRest(std::chrono::milliseconds(1))) {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("a thread that waits on the clock is still busy after 10 s");
        }
    }
    // After the move, the simulated service and the transports run what has become due.
    clock->advance(delay);
    settleTransports();
}

PropertyLog::PropertyLog(AppModel& model)
    : model_(model), token_(model.observation.addObserver([this](AppModelProperty p) { seen_.push_back(p); })) {}

PropertyLog::~PropertyLog() { model_.observation.removeObserver(token_); }

std::size_t PropertyLog::count(AppModelProperty property) const {
    return static_cast<std::size_t>(std::count(seen_.begin(), seen_.end(), property));
}

} // namespace q7::testing
