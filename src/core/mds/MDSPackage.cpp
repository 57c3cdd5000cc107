/*
 * Validates a machine package rebuilt from an MDS transfer and computes the two integrity values
 * its header stores. validate runs four stages in a fixed order. checkDescriptor matches the
 * header against the header frame's descriptor. packageCRC and contentID are recomputed and
 * compared with the stored fields. checkSections then reads the layout fields, checks their
 * arithmetic, the zero padding, the description prefix and the two section CRCs. bigEndian reads
 * header numbers into 64-bit integers, so no later sum on them can wrap.
 */
#include "core/mds/MDSPackage.hpp"

#include "core/base/CRC32.hpp"
#include "core/mds/MDSError.hpp"
#include "core/base/SHA256.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace q7::MDSPackage {
namespace {

constexpr std::array<std::uint8_t, 8> magic = {0x4D, 0x44, 0x53, 0x31, 0x00, 0x01, 0x00, 0x80};
constexpr std::array<std::uint8_t, 5> descriptionMagic = {0x4D, 0x44, 0x4D, 0x31, 0x01};
// The program section starts right after the 128-byte header, and checkDescriptor requires the
// header to say so at offset 32.
constexpr std::int64_t programOffset = 128;
constexpr std::int64_t trailerByteCount = 128;
constexpr std::int64_t target = 0x5603;
constexpr std::int64_t targetVersion = 0x0001;
// Upper bound on K; each entry-table word takes four bytes, as the descriptionOffset equation
// shows.
constexpr std::int64_t maximumEntryCount = 64;
// B must lie in 128...384 and be a multiple of eight.
constexpr std::int64_t minimumDescriptionLength = 128;
constexpr std::int64_t maximumDescriptionLength = 384;
constexpr std::size_t crcFieldByteCount = 4;

// The fields of the package header, read into 64-bit numbers so that sums of
// crafted values cannot wrap past the layout checks.
struct Layout {
    std::int64_t size;          // N, the package's byte count
    std::int64_t wordCount;     // W
    std::int64_t entryCount;    // K
    std::int64_t programBytes;  // G
    std::int64_t programEnd;    // E
    std::int64_t bitmapEnd;     // L
    std::int64_t descriptionLength; // B
    std::int64_t descriptionOffset; // D
};

// Folds byteCount bytes most significant first, so the bytes 00 00 02 C4 give 708. With at most
// four bytes the result stays below 2^32. There is no bounds check, so callers must first make
// sure that offset + byteCount lies inside the span.
std::int64_t bigEndian(ByteSpan package, std::size_t offset, std::size_t byteCount) {
    std::int64_t value = 0;
    for (std::size_t i = 0; i < byteCount; ++i) {
        value = value * 256 + package[offset + i];
    }
    return value;
}

std::int64_t u16(ByteSpan p, std::size_t offset) { return bigEndian(p, offset, 2); }
std::int64_t u32(ByteSpan p, std::size_t offset) { return bigEndian(p, offset, 4); }

// Rounds up to a multiple of four: 428 stays 428 and 441 becomes 444. The bitmap has one bit per
// word, so 100 words need (100 + 7) / 8 = 13 bytes.
constexpr std::int64_t roundedUpToFour(std::int64_t value) { return (value + 3) / 4 * 4; }
constexpr std::int64_t bitmapByteCount(std::int64_t wordCount) { return (wordCount + 7) / 8; }

// Half-open [begin, end); callers pass only offsets that the layout checks have already confined
// to the package.
ByteSpan range(ByteSpan package, std::int64_t begin, std::int64_t end) {
    return package.subspan(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool allZero(ByteSpan bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t byte) { return byte == 0; });
}

// The size test comes first because every later read reaches offset 119. The header's size field
// at 8 must equal the real byte count and byte 20 must be zero. The program offset at 32 must be
// 128, and the program sizes at 36 and 40 must agree and fit after the header. The 36 copied
// descriptor bytes must match package offsets 84...119.
void checkDescriptor(ByteSpan p, ByteSpan descriptor) {
    const auto size = static_cast<std::int64_t>(p.size());
    if (size < minimumByteCount || descriptor.size() != descriptorByteCount) {
        throw MDSError::invalid("package header and transfer descriptor disagree");
    }
    const ByteSpan copied = descriptor.subspan(descriptorCopyOffset);
    const bool agrees = std::equal(magic.begin(), magic.end(), p.begin()) && u32(p, 8) == size && p[20] == 0 &&
                        u32(p, 32) == programOffset && u32(p, 36) == u32(p, 40) &&
                        u32(p, 40) <= size - programOffset &&
                        std::equal(copied.begin(), copied.end(), p.begin() + packageCRCOffset);
    if (!agrees) {
        throw MDSError::invalid("package header and transfer descriptor disagree");
    }
}

// Only reads the fields; checkDescriptor has already ensured at least 388 bytes, so every offset
// up to 59 exists.
Layout readLayout(ByteSpan p) {
    return Layout{
        .size = static_cast<std::int64_t>(p.size()),
        .wordCount = u16(p, 22),
        .entryCount = u16(p, 24),
        .programBytes = u32(p, 40),
        .programEnd = u32(p, 44),
        .bitmapEnd = u32(p, 48),
        .descriptionLength = u16(p, 52),
        .descriptionOffset = u32(p, 56),
    };
}

// Every section boundary follows from W and K. For W = 100 and K = 2: G = 300 and E =
// roundedUpToFour(428) = 428. The bitmap needs 13 bytes, so L = roundedUpToFour(441) = 444 and D =
// 444 + 8 = 452. With B = 128 the size N must be 452 + 128 + 128 = 708. A W of zero is refused, so
// the program is never empty.
bool hasValidLayout(ByteSpan p, const Layout& l) {
    return u16(p, 16) == target && u16(p, 18) == targetVersion && l.wordCount != 0 &&
           l.programBytes == 3 * l.wordCount && l.entryCount <= maximumEntryCount &&
           l.programEnd == roundedUpToFour(programOffset + l.programBytes) &&
           l.bitmapEnd == roundedUpToFour(l.programEnd + bitmapByteCount(l.wordCount)) &&
           l.descriptionOffset == l.bitmapEnd + 4 * l.entryCount &&
           l.descriptionLength >= minimumDescriptionLength && l.descriptionLength <= maximumDescriptionLength &&
           l.descriptionLength % 8 == 0 && l.size == l.descriptionOffset + l.descriptionLength + trailerByteCount;
}

void checkSections(ByteSpan p) {
    const Layout l = readLayout(p);
    if (!hasValidLayout(p, l)) {
        throw MDSError::invalid("invalid target, program size or package section layout");
    }
    // The layout equalities above bound every section inside the package.
    const std::int64_t programEnd = programOffset + l.programBytes;
    const ByteSpan description = range(p, l.descriptionOffset, l.descriptionOffset + l.descriptionLength);
    // The bytes between the program's end and E, and those between the bitmap's last used byte and
    // L, must be zero.
    const bool padded = allZero(range(p, programEnd, l.programEnd)) &&
                        allZero(range(p, l.programEnd + bitmapByteCount(l.wordCount), l.bitmapEnd)) &&
                        std::equal(descriptionMagic.begin(), descriptionMagic.end(), description.begin());
    if (!padded) {
        throw MDSError::invalid("invalid section padding or machine description");
    }
    // The stored CRC-32s are at 76, over the program without its padding, and at 80, over the
    // whole description.
    if (crc32(range(p, programOffset, programEnd)) != u32(p, 76) || crc32(description) != u32(p, 80)) {
        throw MDSError::invalid("program or machine-description CRC mismatch");
    }
}

} // namespace

// Works on a copy, so the caller's bytes stay untouched while the CRC field is zeroed before the
// CRC is computed.
std::uint32_t packageCRC(ByteSpan package) {
    if (package.size() < packageCRCOffset + crcFieldByteCount) {
        throw std::invalid_argument("The package is too short for its CRC field.");
    }
    Bytes zeroed(package.begin(), package.end());
    std::fill_n(zeroed.begin() + packageCRCOffset, crcFieldByteCount, 0);
    return crc32(zeroed);
}

// The length test runs first, so the read at offset 40 stays inside the first 120 bytes. The
// second test keeps the program range inside the package.
Bytes contentID(ByteSpan package) {
    if (package.size() < contentIDOffset + contentIDByteCount ||
        u32(package, 40) > static_cast<std::int64_t>(package.size()) - programOffset) {
        throw std::invalid_argument("The package is too short for its program byte count.");
    }
    Bytes zeroed(package.begin(), package.end());
    // Zeroes offsets 84...119 together, because neither stored value can feed into its own
    // computation and the identifier's bytes lie inside what the package CRC covers.
    std::fill_n(zeroed.begin() + packageCRCOffset, crcFieldByteCount + contentIDByteCount, 0);
    const ByteSpan program = range(package, programOffset, programOffset + u32(package, 40));
    const SHA256Digest digest = sha256({zeroed, program});
    return Bytes(digest.begin(), digest.end());
}

void validate(ByteSpan package, ByteSpan descriptor) {
    // This check runs first because it establishes the size that packageCRC and contentID need, so
    // their std::invalid_argument is not reached from here.
    checkDescriptor(package, descriptor);
    if (packageCRC(package) != u32(package, packageCRCOffset)) {
        throw MDSError::invalid("package CRC mismatch");
    }
    const ByteSpan storedID = package.subspan(contentIDOffset, contentIDByteCount);
    const Bytes computedID = contentID(package);
    if (!std::equal(computedID.begin(), computedID.end(), storedID.begin())) {
        throw MDSError::invalid("package content ID mismatch");
    }
    // Layout runs last, so CRC and identifier mismatches are reported before any layout error.
    checkSections(package);
}

} // namespace q7::MDSPackage
