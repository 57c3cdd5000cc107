#pragma once

#include <cstdint>
#include <string>

namespace q7 {

// How a successful SDS send ended. nextSamplePosition is the SDS sample number
// after the one just sent (0 after 16383).
struct SDSSenderDriverCompletion {
    enum class Kind {
        openLoopTransportSubmitted, // every message of an open-loop send was handed to the transport
        handshakeAcknowledged,      // the receiver answered the last frame of a closed-loop send
    };

    Kind kind = Kind::handshakeAcknowledged;
    std::uint16_t nextSamplePosition = 0;

    static SDSSenderDriverCompletion openLoopTransportSubmitted(std::uint16_t nextSamplePosition) {
        return {Kind::openLoopTransportSubmitted, nextSamplePosition};
    }
    static SDSSenderDriverCompletion handshakeAcknowledged(std::uint16_t nextSamplePosition) {
        return {Kind::handshakeAcknowledged, nextSamplePosition};
    }

    // handshakeAcknowledged(nextSamplePosition: 6)
    std::string textualForm() const;
    friend bool operator==(const SDSSenderDriverCompletion&, const SDSSenderDriverCompletion&) = default;
};

} // namespace q7
