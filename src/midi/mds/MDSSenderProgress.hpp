#pragma once

#include <cstdint>
#include <string>

namespace q7 {

// How far a machine installation has come, reported before each frame is sent,
// after each wait reply and once more when the Machinedrum has stored the machine.
struct MDSSenderProgress {
    // Wire bytes of the frames the Machinedrum has acknowledged so far.
    std::int64_t acknowledgedWireBytes = 0;
    // Wire bytes of all frames of the machine.
    std::int64_t totalWireBytes = 0;
    // The End of Dump frame is current: the Machinedrum is storing the machine.
    bool waitingForCommit = false;

    std::string textualForm() const;
    friend bool operator==(const MDSSenderProgress&, const MDSSenderProgress&) = default;
};

} // namespace q7
