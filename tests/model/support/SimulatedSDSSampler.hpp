#pragma once

// A sampler that speaks the Sample Dump Standard behind one destination of
// the simulated MIDI service and answers through one source: by default it
// acknowledges each dump header and data packet; a script can make it refuse
// a packet, hold it with a wait, cancel the dump or stay silent.

#include "platform/midi/simulated/SimulatedMIDIPlatform.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace q7::testing {

class SimulatedSDSSampler final {
public:
    enum class Reply {
        acknowledge,
        negativeAcknowledge, // asks for the frame again
        waitThenAcknowledge,
        cancel,
        silence,
    };
    // The reply to one frame of the dump now arriving: frame 0 is the dump
    // header, frame n its n-th data packet; receipt counts arrivals of that
    // frame, from 1.
    using Script = std::function<Reply(std::size_t frame, int receipt)>;

    // Not yet behind any destination.
    SimulatedSDSSampler() = default;
    SimulatedSDSSampler(SimulatedMIDIPlatform& platform, MIDIEndpointRef destination, MIDIEndpointRef source);
    // Its answers, for a device that speaks more than one protocol behind one destination.
    SimulatedMIDIPlatform::AnswerHook hook() const;

    void setScript(Script script);
    // Every message that reached the sampler, in order.
    std::vector<Bytes> heard() const;
    // The sample numbers of the dump headers heard, in order.
    std::vector<std::uint16_t> headerSampleNumbers() const;
    std::size_t dataPacketCount() const;

private:
    struct State {
        std::mutex mutex;
        Script script;
        std::vector<Bytes> heard;
        std::size_t frame = 0;
        std::optional<std::uint8_t> lastPacket;
        std::vector<int> receipts;
    };
    static std::vector<Bytes> answer(State& state, const Bytes& message);

    const std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace q7::testing
