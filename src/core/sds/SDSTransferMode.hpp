#pragma once

#include <string>

namespace q7 {

// Closed loop waits for the other side's ACK, NAK, WAIT or CANCEL after every
// frame; open loop sends frames after a fixed delay and only listens.
enum class SDSTransferMode { handshake, openLoop };

inline std::string textualForm(SDSTransferMode mode) {
    return mode == SDSTransferMode::handshake ? "handshake" : "openLoop";
}

} // namespace q7
