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

    // Waits until condition (called under the recorder's lock) holds.
    void waitFor(const std::function<bool()>& condition) {
        std::unique_lock lock(mutex);
        changed.wait(lock, condition);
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
        std::promise<void> done;
        transport->drainPendingReceives(0, 0, [&](const MIDIReceiveDrainResult&) { done.set_value(); });
        done.get_future().wait();
    }

    // Moves the clock in steps until the call on another thread has returned.
    template <typename T>
    T advanceUntilReady(std::future<T>& result, std::chrono::nanoseconds step = 1ms) {
        while (result.wait_for(0s) != std::future_status::ready) {
            clock->advance(step);
            std::this_thread::yield();
        }
        return result.get();
    }

    // Sends on another thread while the clock moves; the error, if any.
    std::optional<MIDITransportError> sendWhileTimePasses(const Bytes& message,
                                                          MIDITransporting::SendProgressHandler progress = {},
                                                          std::chrono::nanoseconds step = 1ms) {
        auto result = std::async(std::launch::async, [&]() -> std::optional<MIDITransportError> {
            try {
                transport->send(message, progress);
                return std::nullopt;
            } catch (const MIDITransportError& error) {
                return error;
            }
        });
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
