#pragma once

#include "core/base/Bytes.hpp"
#include "core/mds/MDSError.hpp"

#include <cstdint>
#include <string>
#include <variant>

namespace q7 {

// A machine that the Machinedrum confirmed as stored.
struct MDSInstallation {
    // 0...15 for the user slots U01...U16.
    std::uint8_t slot = 0;
    // The machine's SHA-256 content identifier, 32 bytes.
    Bytes contentID;
    // The installation generation that the Machinedrum reported when it stored the machine.
    std::uint32_t generation = 0;

    std::string textualForm() const;
    friend bool operator==(const MDSInstallation&, const MDSInstallation&) = default;
};

// How one installation ended: stored, or the reason it was not.
using MDSInstallationResult = std::variant<MDSInstallation, MDSError>;

} // namespace q7
