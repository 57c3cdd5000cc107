/*
 * Splits a SysEx file's messages into MDS machine transfers and rebuilds a transfer with another
 * transaction number. transfers decodes every message as an MDSFrame and then walks the frames. At
 * each step, readPackage takes the header frame at the current index and derives from its
 * descriptor how many data frames follow. It checks that the dump's frames share transaction,
 * device and slot, joins the data bodies with joinDataFrames and hands the package to
 * MDSPackage::validate. The walk resumes right after each End of Dump frame, so packages must sit
 * back to back.
 */
#include "core/mds/MDSTransfer.hpp"

#include "core/mds/MDSPackage.hpp"
#include "core/base/TextualForm.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace q7 {
namespace {

// Header frames carry this sequence number; data frames count from 0, and End of Dump carries the
// packet count.
constexpr std::uint8_t headerSequence = 0x7F;
constexpr std::uint8_t highestUserSlot = 15; // U16

// One package found in a file: frames [first, end) and its content identifier.
struct PackageFrames {
    std::size_t first;
    std::size_t end;
    Bytes contentID;
};

// Descriptor byte 5 is the zero between the packet count and the copied header bytes.
bool isMachineHeader(const MDSFrame& frame) {
    const Bytes& body = frame.body();
    return frame.command() == MDSCommand::machineHeader && frame.sequence() == headerSequence &&
           frame.slot() <= highestUserSlot && body.size() == MDSPackage::descriptorByteCount && body[5] == 0;
}

// Command and sequence are left out because they change from frame to frame within one dump.
bool sharesIdentity(const MDSFrame& a, const MDSFrame& b) {
    return a.transaction() == b.transaction() && a.device() == b.device() && a.slot() == b.slot();
}

std::int64_t bigEndian32(ByteSpan bytes) {
    return (std::int64_t{bytes[0]} << 24) | (std::int64_t{bytes[1]} << 16) | (std::int64_t{bytes[2]} << 8) |
           std::int64_t{bytes[3]};
}

// Joins the data frames' bodies into the package, checking their order and sizes.
Bytes joinDataFrames(std::span<const MDSFrame> dataFrames, std::int64_t packageSize) {
    Bytes package;
    package.reserve(static_cast<std::size_t>(packageSize));
    // Sequence must equal the frame's position, so a lost or swapped frame is caught here.
    for (std::size_t k = 0; k < dataFrames.size(); ++k) {
        const MDSFrame& frame = dataFrames[k];
        const std::int64_t remaining = packageSize - static_cast<std::int64_t>(package.size());
        // Every piece is 420 bytes except the last, which holds the remainder: a 708-byte package
        // needs 420 and then 288. Checking exact sizes also makes the joined length equal
        // packageSize.
        const std::int64_t expectedSize = std::min(MDSPackage::pieceByteCount, remaining);
        if (frame.command() != MDSCommand::dataPacket || frame.sequence() != static_cast<std::int64_t>(k) ||
            static_cast<std::int64_t>(frame.body().size()) != expectedSize) {
            throw MDSError::invalid(fmt::format("missing, reordered or incorrectly sized data packet {}", k));
        }
        package.insert(package.end(), frame.body().begin(), frame.body().end());
    }
    return package;
}

// Validates the package whose header frame stands at frames[t].
PackageFrames readPackage(const std::vector<MDSFrame>& frames, std::size_t t) {
    const MDSFrame& header = frames[t];
    if (!isMachineHeader(header)) {
        throw MDSError::invalid("expected a complete machine header for U01–U16");
    }
    const ByteSpan descriptor = header.body();
    // Descriptor bytes 0...3 hold the package size high byte first, and byte 4 holds the packet
    // count.
    const std::int64_t packageSize = bigEndian32(descriptor);
    const std::int64_t packetCount = descriptor[4];
    // Counts the header, then packetCount data frames, then End of Dump. For 708 bytes,
    // packetCount must be (708 + 419) / 420 = 2. With t = 0, End of Dump is frame 3 and the dump
    // ends before frame 4.
    const auto endOfDump = static_cast<std::int64_t>(t) + packetCount + 1;
    // The last condition keeps the dump slice taken below inside frames.
    const bool sized = packageSize >= MDSPackage::minimumByteCount && packageSize <= MDSPackage::maximumByteCount &&
                       packetCount == (packageSize + MDSPackage::pieceByteCount - 1) / MDSPackage::pieceByteCount &&
                       endOfDump < static_cast<std::int64_t>(frames.size());
    if (!sized) {
        throw MDSError::invalid("missing packets or invalid package size");
    }
    const auto end = static_cast<std::size_t>(endOfDump) + 1;
    const std::span<const MDSFrame> dump(frames.begin() + static_cast<std::ptrdiff_t>(t),
                                         frames.begin() + static_cast<std::ptrdiff_t>(end));
    if (!std::all_of(dump.begin(), dump.end(), [&](const MDSFrame& f) { return sharesIdentity(f, header); })) {
        throw MDSError::invalid("transaction, device or slot changes within the dump");
    }
    const Bytes package = joinDataFrames(dump.subspan(1, static_cast<std::size_t>(packetCount)), packageSize);
    const MDSFrame& last = dump.back();
    // End of Dump's sequence is one past the last data frame and its body must be empty.
    if (last.command() != MDSCommand::endOfDump || last.sequence() != packetCount || !last.body().empty()) {
        throw MDSError::invalid("missing End of Dump");
    }
    // The descriptor carries the stored CRC and identifier, so a successful check means the
    // identifier copied from offset 88 matches the recomputed one.
    MDSPackage::validate(package, descriptor);
    const auto id = package.begin() + MDSPackage::contentIDOffset;
    return {t, end, Bytes(id, id + MDSPackage::contentIDByteCount)};
}

} // namespace

// Private: only transfers and withTransaction create instances, each from a slice of at least
// three frames.
MDSTransfer::MDSTransfer(std::vector<MDSFrame> frames, Bytes contentID)
    : frames_(std::move(frames)), contentID_(std::move(contentID)) {}

std::int64_t MDSTransfer::wireByteCount() const noexcept {
    std::int64_t total = 0;
    for (const MDSFrame& frame : frames_) {
        total += static_cast<std::int64_t>(frame.bytes().size());
    }
    return total;
}

// Keeps each frame's command, slot, sequence, body and device. The content identifier is reused
// because the package bytes do not change.
MDSTransfer MDSTransfer::withTransaction(std::uint16_t transaction) const {
    std::vector<MDSFrame> frames;
    frames.reserve(frames_.size());
    for (const MDSFrame& frame : frames_) {
        frames.push_back(MDSFrame::encode(frame.command(), transaction, frame.slot(), frame.sequence(), frame.body(),
                                          frame.device()));
    }
    return MDSTransfer(std::move(frames), contentID_);
}

std::optional<std::vector<MDSTransfer>> MDSTransfer::transfers(std::span<const Bytes> messages) {
    const auto isMDS = [](const Bytes& message) { return MDSFrame::recognizes(message); };
    // No recognized message at all, which includes an empty list, means the file is not an MDS
    // file; this is not an error.
    if (std::none_of(messages.begin(), messages.end(), isMDS)) {
        return std::nullopt;
    }
    if (!std::all_of(messages.begin(), messages.end(), isMDS)) {
        throw MDSError::invalid("MDS machines cannot be mixed with other SysEx messages in one file");
    }
    std::vector<MDSFrame> frames;
    frames.reserve(messages.size());
    for (const Bytes& message : messages) {
        // Each MDSFrame constructor checks its message and throws on the first malformed one.
        frames.emplace_back(message);
    }
    std::vector<MDSTransfer> result;
    // readPackage returns end ≥ t + 3 and end ≤ frames.size(), so the loop always advances and
    // stops exactly at the end. Trailing frames that do not form a package make readPackage throw.
    for (std::size_t t = 0; t < frames.size();) {
        PackageFrames found = readPackage(frames, t);
        result.push_back(MDSTransfer(std::vector<MDSFrame>(frames.begin() + static_cast<std::ptrdiff_t>(found.first),
                                                           frames.begin() + static_cast<std::ptrdiff_t>(found.end)),
                                     std::move(found.contentID)));
        t = found.end;
    }
    return result;
}

std::string MDSTransfer::textualForm() const {
    return TextualForm("MDSTransfer")
        .field("slot", slot())
        .field("frameCount", static_cast<std::int64_t>(frames_.size()))
        .field("wireByteCount", wireByteCount())
        .str();
}

} // namespace q7
