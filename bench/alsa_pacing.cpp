// Pacing accuracy of AlsaMIDIPlatform through the kernel's sequencer: 64 KiB
// of SysEx to Midi Through at 1x, 4x, 10x and 20x the MIDI 1.0 rate, each
// reported as measured time divided by the modelled wire time. The goal is
// 1.00 to 1.02 at every speed: never faster than the wire (that would
// overflow the device) and barely slower.
//
// It needs a sequencer with Midi Through (snd-seq-dummy); run it in the guest:
//   tests/alsa-kernel/run-in-qemu.sh -- build/default/bench/q7bench_alsa_pacing
// Elsewhere it reports that it was skipped.
#include "platform/midi/alsa/AlsaMIDIPlatform.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t messageBytes = 64 * 1'024;
// MIDI 1.0 carries 31,250 bits per second at ten bits per byte, so 3,125 bytes per second; a turbo
// argument multiplies this.
constexpr std::int32_t midi1BytesPerSecond = 3'125;

// Remembers when the last byte came back from Midi Through.
struct Arrivals {
    // Reset before each iteration and polled by the benchmark's busy-wait; atomic so that the wait
    // reads what the read callback stores.
    std::atomic<std::uint64_t> bytes{0};
    // Raw steady_clock ticks rather than a time_point, so the value fits in an atomic; the
    // benchmarks rebuild the time_point from it after the wait.
    std::atomic<Clock::rep> lastArrival{0};

    // Adds up the bytes of every packet in the list, then stamps the time once for the whole list,
    // so the stamp marks the latest list delivered rather than each byte.
    static void readProc(const q7::MIDIPacketList* packets, void* readReference, void*) {
        auto* self = static_cast<Arrivals*>(readReference);
        std::uint64_t count = 0;
        for (const q7::MIDIPacket& packet : packets->packets) {
            count += packet.bytes().size();
        }
        self->bytes += count;
        self->lastArrival = Clock::now().time_since_epoch().count();
    }
};

// Scans sources or destinations by name and returns 0 when no endpoint named Midi Through Port-0
// exists; callers treat 0 as absent and skip.
q7::MIDIEndpointRef findMidiThrough(q7::MIDIPlatform& platform, bool source) {
    const std::size_t count = source ? platform.numberOfSources() : platform.numberOfDestinations();
    for (std::size_t i = 0; i < count; ++i) {
        const q7::MIDIEndpointRef ref = source ? platform.source(i) : platform.destination(i);
        std::string name;
        if (platform.getStringProperty(ref, q7::MIDIStringProperty::name, name) == 0 &&
            name == "Midi Through Port-0") {
            return ref;
        }
    }
    return 0;
}

void BM_PacingThroughTheKernel(benchmark::State& state) {
    // For example, turbo 4 gives 4 × 3,125 = 12,500 bytes per second.
    const std::int32_t speed = static_cast<std::int32_t>(state.range(0)) * midi1BytesPerSecond;
    q7::AlsaMIDIPlatform platform;
    Arrivals arrivals;
    q7::MIDIClientRef client = 0;
    q7::MIDIPortRef input = 0;
    if (const q7::MIDIStatus status = platform.createClient("Q7 pacing benchmark", {}, client); status != 0) {
        state.SkipWithError(("no ALSA sequencer here (status " + std::to_string(status) + ")").c_str());
        return;
    }
    const q7::MIDIEndpointRef source = findMidiThrough(platform, true);
    const q7::MIDIEndpointRef destination = findMidiThrough(platform, false);
    // Any failing step of the setup skips the benchmark instead of measuring a partial route; the
    // speed limit goes on the destination, the endpoint the send is paced to.
    if (source == 0 || destination == 0 ||
        platform.createInputPort(client, "Input port", &Arrivals::readProc, &arrivals, input) != 0 ||
        platform.connectSource(input, source, nullptr) != 0 ||
        platform.setIntegerProperty(destination, q7::MIDIIntegerProperty::maxSysExSpeed, speed) != 0) {
        state.SkipWithError("no Midi Through to send to (is snd-seq-dummy loaded?)");
        return;
    }
    q7::Bytes message(messageBytes, 0x42);
    message.front() = 0xF0;
    message.back() = 0xF7;
    // The modelled wire time: 65,536 / 12,500 = 5.24 seconds at turbo 4, and 65,536 / 3,125 ≈
    // 20.97 seconds at 1x.
    const double wireSeconds = static_cast<double>(messageBytes) / speed;

    double sendRatio = 0;
    double arrivalRatio = 0;
    for (auto _ : state) {
        arrivals.bytes = 0;
        // The promise is held by a shared_ptr that the completion callback captures, so it stays
        // alive whenever that callback runs; the future blocks below until then.
        auto done = std::make_shared<std::promise<q7::MIDIStatus>>();
        std::future<q7::MIDIStatus> completed = done->get_future();
        auto request = std::make_shared<q7::MIDISysExSendRequest>(
            destination, message, [done](q7::MIDIStatus status) { done->set_value(status); });
        const Clock::time_point start = Clock::now();
        if (platform.sendSysEx(request) != 0 || completed.get() != 0) {
            state.SkipWithError("the send failed");
            break;
        }
        // The send time runs from just before sendSysEx until the completion callback reports, not
        // until the bytes come back.
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Busy-waits without sleeping until every byte has come back, giving up 5 seconds past the
        // wire time.
        while (arrivals.bytes < messageBytes && Clock::now() - start < std::chrono::seconds(5) +
                                                                           std::chrono::duration<double>(wireSeconds)) {
        }
        const Clock::time_point lastArrival{Clock::duration(arrivals.lastArrival.load())};
        // Manual time reports the send duration; at turbo 4 a send of 5.30 seconds gives a ratio
        // of 5.30 / 5.24 ≈ 1.01.
        state.SetIterationTime(seconds);
        sendRatio = seconds / wireSeconds;
        arrivalRatio = std::chrono::duration<double>(lastArrival - start).count() / wireSeconds;
    }
    // The counters hold the ratios of the last iteration, which with Iterations(1) is the only
    // one.
    state.counters["speedBytesPerSecond"] = speed;
    state.counters["measuredOverWire"] = sendRatio;
    state.counters["lastArrivalOverWire"] = arrivalRatio;
    platform.stop();
}

// The same message as universal SysEx7 packets, in event lists of 32 packets
// sent back to back as the transport does at Turbo speeds; measured to the
// arrival of the last byte, which leaves one list's wire time before the end.
void BM_EventListPacingThroughTheKernel(benchmark::State& state) {
    const std::int32_t speed = static_cast<std::int32_t>(state.range(0)) * midi1BytesPerSecond;
    q7::AlsaMIDIPlatform platform;
    Arrivals arrivals;
    q7::MIDIClientRef client = 0;
    q7::MIDIPortRef input = 0;
    // An output port is needed here because sendEventList sends through a port, while sendSysEx
    // takes a request.
    q7::MIDIPortRef output = 0;
    if (const q7::MIDIStatus status = platform.createClient("Q7 pacing benchmark", {}, client); status != 0) {
        state.SkipWithError(("no ALSA sequencer here (status " + std::to_string(status) + ")").c_str());
        return;
    }
    const q7::MIDIEndpointRef source = findMidiThrough(platform, true);
    const q7::MIDIEndpointRef destination = findMidiThrough(platform, false);
    if (source == 0 || destination == 0 ||
        platform.createInputPort(client, "Input port", &Arrivals::readProc, &arrivals, input) != 0 ||
        platform.createOutputPort(client, "Output port", output) != 0 ||
        platform.connectSource(input, source, nullptr) != 0 ||
        platform.setIntegerProperty(destination, q7::MIDIIntegerProperty::maxSysExSpeed, speed) != 0) {
        state.SkipWithError("no Midi Through to send to (is snd-seq-dummy loaded?)");
        return;
    }
    // Payload in packets of six bytes: a start packet, continue packets, an end packet.
    const std::size_t payload = messageBytes - 2;
    // The lists are built before timing: 65,534 payload bytes make 10,923 packets, the last
    // carrying 2 bytes, so 342 lists of at most 32 packets.
    std::vector<q7::MIDIEventList> lists;
    for (std::size_t offset = 0; offset < payload;) {
        q7::MIDIEventList list(q7::MIDIProtocolID::midi1, q7::MIDIEventList::maximumBytes);
        for (int packet = 0; packet < 32 && offset < payload; ++packet) {
            const std::size_t count = std::min<std::size_t>(6, payload - offset);
            // SysEx7 status 1 starts the message, 2 continues it and 3 ends it.
            const std::uint32_t status = offset == 0 ? 1 : offset + count == payload ? 3 : 2;
            // Message type 3 in the top nibble, group 0, the status and the byte count below it,
            // then six data bytes: two in the first word and four in the second.
            const std::uint32_t words[2] = {0x3000'0000U | status << 20 | static_cast<std::uint32_t>(count) << 16 |
                                                0x4242U,
                                            0x4242'4242U};
            list.add(0, words);
            offset += count;
        }
        lists.push_back(std::move(list));
    }
    const double wireSeconds = static_cast<double>(messageBytes) / speed;

    double arrivalRatio = 0;
    for (auto _ : state) {
        arrivals.bytes = 0;
        // All lists are sent back to back with no completion to wait for, so only the arrival of
        // the last byte can end the measurement.
        const Clock::time_point start = Clock::now();
        for (const q7::MIDIEventList& list : lists) {
            if (platform.sendEventList(output, destination, list) != 0) {
                state.SkipWithError("the send failed");
                return;
            }
        }
        while (arrivals.bytes < messageBytes && Clock::now() - start < std::chrono::seconds(5) +
                                                                           std::chrono::duration<double>(wireSeconds)) {
        }
        const Clock::time_point lastArrival{Clock::duration(arrivals.lastArrival.load())};
        // Measured from before the first send to the stamp of the last list received.
        const double seconds = std::chrono::duration<double>(lastArrival - start).count();
        state.SetIterationTime(seconds);
        arrivalRatio = seconds / wireSeconds;
    }
    state.counters["speedBytesPerSecond"] = speed;
    state.counters["lastArrivalOverWire"] = arrivalRatio;
    platform.stop();
}

// One iteration per speed with manual time; this variant runs only the turbo speeds 4, 10 and 20.
BENCHMARK(BM_EventListPacingThroughTheKernel)
    ->ArgName("turbo")
    ->Arg(4)
    ->Arg(10)
    ->Arg(20)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The single-request variant also covers 1x, the plain MIDI 1.0 rate.
BENCHMARK(BM_PacingThroughTheKernel)
    ->ArgName("turbo")
    ->Arg(1)
    ->Arg(4)
    ->Arg(10)
    ->Arg(20)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
