#pragma once

// Helpers of the tests that run AlsaMIDIPlatform against the kernel's
// sequencer inside the qemu guest (see run-in-qemu.sh).

#include "platform/midi/MIDIPlatform.hpp"
#include "platform/midi/alsa/AlsaMIDIPlatform.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace q7::kernel_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline const std::string midiThroughPort = "Midi Through Port-0";
inline const std::string virmidiPort = "VirMIDI 0-0"; // the first port of the card snd-virmidi makes

// Loads or unloads snd-virmidi, the guest's pluggable MIDI card.
void plugVirmidi();
void unplugVirmidi();
bool virmidiPlugged();
// Takes the card away from its driver and gives it back, as a USB unplug and
// replug do: unlike unloading, this works while the card's ports are in use.
void removeVirmidiCard();
void restoreVirmidiCard();

// A F0 ... F7 message of length bytes (at least 2) with a counting payload.
Bytes sysEx(std::size_t length, std::uint8_t seed = 0);

// Everything a read callback was given, for one connection.
class Received final {
public:
    static void readProc(const MIDIPacketList* packets, void* readReference, void* sourceReference);

    // Waits until count bytes have arrived; false on timeout.
    bool waitForBytes(std::size_t count, std::chrono::milliseconds timeout);
    Bytes bytes() const;
    std::size_t overflowCount() const;
    // When the last byte arrived.
    std::optional<Clock::time_point> lastArrival() const;
    // Holds read callbacks until release(), so that the kernel's queue fills.
    void hold();
    void release();

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Bytes bytes_;
    std::size_t overflows_ = 0;
    bool held_ = false;
    std::optional<Clock::time_point> lastArrival_;
};

// Counts the platform's notifications.
class Notifications final {
public:
    MIDINotifyProc proc();
    std::size_t count() const;
    // Waits until count() reaches at least n; false on timeout.
    bool waitFor(std::size_t n, std::chrono::milliseconds timeout);

private:
    std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
    std::shared_ptr<std::condition_variable> changed_ = std::make_shared<std::condition_variable>();
    std::shared_ptr<std::size_t> count_ = std::make_shared<std::size_t>(0);
};

struct EndpointListing {
    MIDIEndpointRef ref = 0;
    std::int32_t uniqueID = 0;
    std::string name;
    std::string displayName;
};
std::vector<EndpointListing> listSources(MIDIPlatform& platform);
std::vector<EndpointListing> listDestinations(MIDIPlatform& platform);
std::optional<EndpointListing> findByName(const std::vector<EndpointListing>& endpoints, const std::string& name);

// A platform with one client, an input port delivering into received and an output port.
struct OpenPlatform {
    std::unique_ptr<AlsaMIDIPlatform> platform;
    MIDIClientRef client = 0;
    MIDIPortRef input = 0;
    MIDIPortRef output = 0;
};
OpenPlatform openPlatform(Received* received, Notifications* notifications = nullptr);

// Sends message to destination and waits for its completion: the status and
// the time from the call to the completion.
struct SendResult {
    MIDIStatus status = MIDIPlatformStatus::unknownError;
    Clock::duration elapsed{};
    Clock::time_point startedAt{};
};
SendResult sendAndWait(MIDIPlatform& platform, MIDIEndpointRef destination, Bytes message,
                       std::chrono::milliseconds timeout = 30s);

} // namespace q7::kernel_test
