#pragma once

#include "core/base/Bytes.hpp"
#include "core/mds/MDSFrame.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace q7 {

// One Machinedrum machine ready to send: the header frame, the data frames in
// order and the End of Dump frame, with the package's content identifier.
class MDSTransfer final {
public:
    // The transfers of a SysEx file's messages, one per package in file order,
    // each validated completely. None when no message is an MDS frame (also for
    // no messages). Throws MDSError::invalid for the first problem found,
    // including a file that mixes MDS frames with other messages.
    static std::optional<std::vector<MDSTransfer>> transfers(std::span<const Bytes> messages);

    const std::vector<MDSFrame>& frames() const noexcept { return frames_; }
    // SHA-256, 32 bytes.
    const Bytes& contentID() const noexcept { return contentID_; }

    // The target slot of the header frame (0...15 for U01...U16).
    std::uint8_t slot() const noexcept { return frames_.front().slot(); }
    // The byte count of all frames on the wire.
    std::int64_t wireByteCount() const noexcept;

    // Every frame encoded again with the new transaction. Leaves this transfer
    // unchanged; throws the encoder's MDSError for a transaction of 16,384 or more.
    MDSTransfer withTransaction(std::uint16_t transaction) const;

    std::string textualForm() const;
    friend bool operator==(const MDSTransfer&, const MDSTransfer&) = default;

private:
    MDSTransfer(std::vector<MDSFrame> frames, Bytes contentID);

    std::vector<MDSFrame> frames_; // never empty
    Bytes contentID_;
};

} // namespace q7
