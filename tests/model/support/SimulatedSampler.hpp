#pragma once

// A sampler that sends SDS dumps through one source of the simulated MIDI
// service and listens behind one destination. Open loop it sends a whole dump
// at once; with handshake it sends the header and then each data packet only
// after the receiver's ACK of the one before, as a real sampler does.

#include "platform/midi/simulated/SimulatedMIDIPlatform.hpp"

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace q7::testing {

class SimulatedSampler final {
public:
    SimulatedSampler(SimulatedMIDIPlatform& platform, MIDIEndpointRef destination, MIDIEndpointRef source);

    // A dump as messages: sample-name message (optional), header, data packets.
    void sendOpenLoop(const std::vector<Bytes>& dump);
    // Sends the messages up to and including the header; the packets follow ACK by ACK.
    void sendWithHandshake(const std::vector<Bytes>& dump);

    // Every ACK, NAK, WAIT or CANCEL the sampler was sent.
    std::vector<Bytes> controlMessagesReceived() const;
    bool finishedSending() const;

private:
    struct State {
        std::mutex mutex;
        std::deque<Bytes> waiting; // packets that wait for an ACK
        std::vector<Bytes> controls;
    };
    static std::vector<Bytes> answer(State& state, const Bytes& message);

    SimulatedMIDIPlatform& platform_;
    const MIDIEndpointRef source_;
    const std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A dump of words 16-bit (or bits-bit) sample words, with a name message when
// a name is given.
std::vector<Bytes> sdsDumpNamed(const std::string& name, std::uint16_t sampleNumber, std::uint32_t words = 100,
                                std::uint8_t bits = 16);

} // namespace q7::testing
