#pragma once

// A CoreMIDITransport on the simulated MIDI platform, both on one manual
// clock, with everything the transport reports recorded.

#include "midi/transport/CoreMIDITransport.hpp"
#include "platform/midi/simulated/SimulatedMIDIPlatform.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace q7::testing {

using namespace std::chrono_literals;

// The most real time any wait of these tests takes, so that a fault fails its
// test instead of hanging it.
inline constexpr std::chrono::seconds waitLimit{10};

// What the transport called back with, and a way to wait for it.
class TransportRecorder final {
public:
    void attach(MIDITransporting& transport) {
        transport.setOnReceiveBytes([this](const Bytes& message) { record([&] { messages.push_back(message); }); });
        transport.setOnTransportIssue(
            [this](const MIDITransportIssue& issue) { record([&] { issues.push_back(issue); }); });
        transport.setOnEndpointsChanged(
            [this](const MIDIEndpointSnapshot& snapshot) { record([&] { snapshots.push_back(snapshot); }); });
    }
    void attachDiagnostics(MIDITransporting& transport) {
        transport.setOnTransportDiagnostic(
            [this](const MIDITransportDiagnosticEvent& event) { record([&] { events.push_back(event); }); });
    }
    void attachRawBatches(MIDITransporting& transport) {
        transport.setOnRawReceiveBatch(
            [this](const MIDIRawReceiveBatch& batch) { record([&] { rawBatches.push_back(batch); }); });
    }

    // Waits until condition (called under the recorder's lock) holds; false
    // when it still does not after the wait limit.
    [[nodiscard]] bool waitFor(const std::function<bool()>& condition) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, waitLimit, condition);
    }
    template <typename T>
    T read(const T& field) {
        const std::lock_guard lock(mutex);
        return field;
    }
    // Events of one name, in order.
    std::vector<MIDITransportDiagnosticEvent> named(const std::string& name) {
        const std::lock_guard lock(mutex);
        std::vector<MIDITransportDiagnosticEvent> found;
        for (const auto& event : events) {
            if (event.name == name) {
                found.push_back(event);
            }
        }
        return found;
    }
    std::vector<std::string> eventNames() {
        const std::lock_guard lock(mutex);
        std::vector<std::string> names;
        for (const auto& event : events) {
            names.push_back(event.name);
        }
        return names;
    }
    void clearEvents() {
        const std::lock_guard lock(mutex);
        events.clear();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Bytes> messages;
    std::vector<MIDITransportIssue> issues;
    std::vector<MIDIEndpointSnapshot> snapshots;
    std::vector<MIDITransportDiagnosticEvent> events;
    std::vector<MIDIRawReceiveBatch> rawBatches;

private:
    template <typename F>
    void record(F change) {
        {
            const std::lock_guard lock(mutex);
            change();
        }
        changed.notify_all();
    }
};

class CoreMIDITransportFixture : public ::testing::Test {
protected:
    static constexpr std::int32_t inputID = 100;
    static constexpr std::int32_t outputID = 200;

    CoreMIDITransportFixture() {
        source = platform->addSource({.name = "Machine", .uniqueID = inputID});
        destination = platform->addDestination({.name = "Machine", .uniqueID = outputID});
    }

    ~CoreMIDITransportFixture() override {
        if (transport) {
            transport->stop();
        }
        platform->stop();
    }

    void makeTransport(CoreMIDITransport::Options options = {}) {
        options.clock = clock;
        transport = CoreMIDITransport::create(platform, options);
        recorder.attach(*transport);
    }

    // Runs after every job already on the transport's receive queue: a drain
    // of no quiet period completes behind them.
    void receiveQueueBarrier() {
        auto done = std::make_shared<std::promise<void>>();
        transport->drainPendingReceives(0, 0, [done](const MIDIReceiveDrainResult&) { done->set_value(); });
        if (done->get_future().wait_for(waitLimit) != std::future_status::ready) {
            ADD_FAILURE() << "the receive queue did not get through its jobs";
        }
    }

    // Moves the clock in steps until the call on another thread has returned.
    // Time moves only while the simulated driver is idle: before each step it
    // runs everything that is due, so a slow driver thread never lets time
    // pass a limit that the call is waiting for.
    template <typename T>
    T advanceUntilReady(std::future<T>& result, std::chrono::nanoseconds step = 1ms) {
        const auto giveUp = std::chrono::steady_clock::now() + waitLimit;
        for (;;) {
            platform->settle();
            if (result.wait_for(0s) == std::future_status::ready) {
                return result.get();
            }
            if (std::chrono::steady_clock::now() > giveUp) {
                ADD_FAILURE() << "the call did not return";
                clock->advance(24h); // ends every wait on the clock, so the call returns
                return result.get();
            }
            clock->advance(step);
        }
    }

    // Sends on another thread while the clock moves; the error, if any. The
    // clock stands still until the send has handed its request to the
    // platform, so that the send's limit counts from where it started.
    std::optional<MIDITransportError> sendWhileTimePasses(const Bytes& message,
                                                          MIDITransporting::SendProgressHandler progress = {},
                                                          std::chrono::nanoseconds step = 1ms) {
        const std::size_t requestsBefore = platform->callCount(SimulatedMIDIOperation::sendSysEx);
        auto result = std::async(std::launch::async, [&]() -> std::optional<MIDITransportError> {
            try {
                transport->send(message, progress);
                return std::nullopt;
            } catch (const MIDITransportError& error) {
                return error;
            }
        });
        const auto giveUp = std::chrono::steady_clock::now() + waitLimit;
        while (platform->callCount(SimulatedMIDIOperation::sendSysEx) == requestsBefore &&
               result.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::yield();
        }
        return advanceUntilReady(result, step);
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<SimulatedMIDIPlatform> platform = std::make_shared<SimulatedMIDIPlatform>(clock);
    std::shared_ptr<CoreMIDITransport> transport;
    TransportRecorder recorder;
    MIDIEndpointRef source = 0;
    MIDIEndpointRef destination = 0;
};

} // namespace q7::testing
