/*
 * Builds Machinedrum machine packages byte by byte and splits them into MDS messages, so tests can
 * start from a package that passes every check and then change one thing. MDSPackageLayout derives
 * every section boundary from three counts. makeMDSPackage writes the header fields from those
 * boundaries, fills each section with pattern bytes and then calls seal. seal runs sealSections
 * before sealPackage, and sealPackage writes the content identifier before the package CRC, so
 * each later value is computed from bytes that already hold the earlier ones. frameMDSPackage
 * turns the finished bytes into a header frame built by descriptorOf, one data frame per 420 bytes
 * and an End of Dump frame.
 */
#pragma once

// Builds valid Machinedrum machine packages and their MDS frames for tests and
// fuzz seeds. Header-only so that fuzz targets can share it.

#include "core/base/Bytes.hpp"
#include "core/base/CRC32.hpp"
#include "core/mds/MDSFrame.hpp"
#include "core/mds/MDSPackage.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace q7::testing {

// Every boundary follows from these three counts. The defaults put the program at 128..1030, the
// program end at 1032, the bitmap end at 1072 and the description offset at 1080, for a 1,344-byte
// package.
struct MDSPackageLayout {
    std::int64_t wordCount = 301;         // W: G = 903, one byte of program padding
    std::int64_t entryCount = 2;          // K
    std::int64_t descriptionLength = 136; // B

    std::int64_t programBytes() const { return 3 * wordCount; }
    // The program starts at 128 and its end is rounded up to a multiple of 4: (128 + 903 + 3) / 4
    // * 4 = 1032.
    std::int64_t programEnd() const { return (128 + programBytes() + 3) / 4 * 4; }
    // Each word gets one bitmap bit, rounded up to whole bytes and then to a multiple of 4: 1032 +
    // 38 = 1070, which rounds to 1072.
    std::int64_t bitmapEnd() const { return (programEnd() + (wordCount + 7) / 8 + 3) / 4 * 4; }
    // K four-byte entries sit between the bitmap end and the description, so with K 2 the
    // description starts at 1080.
    std::int64_t descriptionOffset() const { return bitmapEnd() + 4 * entryCount; }
    // The 128 bytes after the description form the trailer: 1080 + 136 + 128 = 1344.
    std::int64_t size() const { return descriptionOffset() + descriptionLength + 128; }
};

// Writes the low byteCount bytes of value, most significant first, working from the last byte
// backwards. Higher bits are dropped, so putBigEndian(p, 22, 2, 301) stores 0x01 0x2D. Bytes
// [offset, offset + byteCount) must lie inside bytes, because operator[] checks no bounds.
inline void putBigEndian(Bytes& bytes, std::int64_t offset, std::int64_t byteCount, std::int64_t value) {
    for (std::int64_t i = byteCount - 1; i >= 0; --i) {
        bytes[static_cast<std::size_t>(offset + i)] = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
}

// Reads byteCount bytes as an unsigned big-endian number. With byteCount at most 4, the result
// fits std::int64_t without sign trouble.
inline std::int64_t getBigEndian(const Bytes& bytes, std::int64_t offset, std::int64_t byteCount) {
    std::int64_t value = 0;
    for (std::int64_t i = 0; i < byteCount; ++i) {
        value = value * 256 + bytes[static_cast<std::size_t>(offset + i)];
    }
    return value;
}

// Returns a view of the half-open range [begin, end), not a copy. The view stays usable only while
// bytes is neither resized nor destroyed.
inline ByteSpan slice(const Bytes& bytes, std::int64_t begin, std::int64_t end) {
    return ByteSpan(bytes).subspan(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// Writes the program and machine-description CRC-32s from the layout fields.
inline void sealSections(Bytes& p) {
    // Reads the program length from 40 (the second copy), the description offset from 56 and the
    // description length from 52. The CRCs therefore follow whatever the header says, including a
    // field a test has just edited.
    const std::int64_t g = getBigEndian(p, 40, 4);
    const std::int64_t d = getBigEndian(p, 56, 4);
    const std::int64_t b = getBigEndian(p, 52, 2);
    putBigEndian(p, 76, 4, crc32(slice(p, 128, 128 + g)));
    putBigEndian(p, 80, 4, crc32(slice(p, d, d + b)));
}

// Writes the package CRC-32 only.
inline void sealPackageCRC(Bytes& p) { putBigEndian(p, 84, 4, MDSPackage::packageCRC(p)); }

// Writes the content identifier, then the package CRC-32 over it.
inline void sealPackage(Bytes& p) {
    const Bytes id = MDSPackage::contentID(p);
    std::copy(id.begin(), id.end(), p.begin() + 88);
    sealPackageCRC(p);
}

// Both section CRCs, the content identifier and the package CRC.
inline void seal(Bytes& p) {
    sealSections(p);
    sealPackage(p);
}

// Produces deterministic filler. Each step of salt shifts the whole sequence by 101, so packages
// made with different salts differ in content and in content identifier. For example, pattern(0,
// 0) is 11 and pattern(1, 0) is 48.
inline std::uint8_t pattern(std::int64_t i, std::int64_t salt) {
    return static_cast<std::uint8_t>((i * 37 + salt * 101 + 11) & 0xFF);
}

// A valid package with recognisable, non-zero content in every section.
inline Bytes makeMDSPackage(const MDSPackageLayout& layout = {}, std::int64_t salt = 0) {
    // The buffer starts zeroed, so bytes that no loop writes (20..21, 26..31 and 120..127) stay 0,
    // and 76..119 stay 0 until seal fills them.
    Bytes p(static_cast<std::size_t>(layout.size()), 0);
    const std::uint8_t magic[] = {0x4D, 0x44, 0x53, 0x31, 0x00, 0x01, 0x00, 0x80};
    std::copy(std::begin(magic), std::end(magic), p.begin());
    putBigEndian(p, 8, 4, layout.size());
    putBigEndian(p, 12, 4, 0x0BADF00D); // not examined
    putBigEndian(p, 16, 2, 0x5603);
    putBigEndian(p, 18, 2, 0x0001);
    putBigEndian(p, 22, 2, layout.wordCount);
    putBigEndian(p, 24, 2, layout.entryCount);
    putBigEndian(p, 32, 4, 128);
    putBigEndian(p, 36, 4, layout.programBytes());
    // The program length is written twice, at 36 and at 40. A package whose two copies disagree is
    // rejected.
    putBigEndian(p, 40, 4, layout.programBytes());
    putBigEndian(p, 44, 4, layout.programEnd());
    putBigEndian(p, 48, 4, layout.bitmapEnd());
    putBigEndian(p, 52, 2, layout.descriptionLength);
    putBigEndian(p, 56, 4, layout.descriptionOffset());
    for (std::int64_t i = 60; i < 76; ++i) p[static_cast<std::size_t>(i)] = 0x5A; // not examined
    for (std::int64_t i = 0; i < layout.programBytes(); ++i) p[static_cast<std::size_t>(128 + i)] = pattern(i, salt);
    const std::int64_t bitmap = layout.programEnd();
    // The bitmap fills (W + 7) / 8 bytes. The bytes after it up to the bitmap end stay zero as
    // padding: 1070 and 1071 by default.
    for (std::int64_t i = 0; i < (layout.wordCount + 7) / 8; ++i) p[static_cast<std::size_t>(bitmap + i)] = pattern(i, 3);
    // Fills the K entries between the bitmap end and the description offset.
    for (std::int64_t i = layout.bitmapEnd(); i < layout.descriptionOffset(); ++i) p[static_cast<std::size_t>(i)] = pattern(i, 5);
    const std::int64_t d = layout.descriptionOffset();
    const std::uint8_t descriptionMagic[] = {0x4D, 0x44, 0x4D, 0x31, 0x01};
    std::copy(std::begin(descriptionMagic), std::end(descriptionMagic), p.begin() + d);
    // After the five magic bytes, description filler runs from the sixth byte to the end of the
    // description.
    for (std::int64_t i = 5; i < layout.descriptionLength; ++i) p[static_cast<std::size_t>(d + i)] = pattern(i, salt + 7);
    // Trailer filler runs up to the last byte of the package.
    for (std::int64_t i = d + layout.descriptionLength; i < layout.size(); ++i) p[static_cast<std::size_t>(i)] = pattern(i, 9);
    seal(p);
    return p;
}

// A layout whose package has exactly this many bytes (a multiple of 4 from 392).
inline MDSPackageLayout layoutForSize(std::int64_t size) {
    // For each description length from 384 down in steps of 8, and each entry count up to 64, the
    // remaining bitmap end fixes W to within a few words, because bitmapEnd − 128 is about 3W +
    // W/8 = 25W/8. The ±4 window covers the rounding, and the first layout with the exact size
    // wins. For 392, nothing fits until B 128 and K 0, where bitmapEnd is 136, the estimate is 2
    // and W 1 gives 392.
    for (std::int64_t b = 384; b >= 128; b -= 8) {
        for (std::int64_t k = 0; k <= 64; ++k) {
            const std::int64_t bitmapEnd = size - 128 - b - 4 * k;
            const std::int64_t estimate = (bitmapEnd - 128) * 8 / 25;
            for (std::int64_t w = std::max<std::int64_t>(1, estimate - 4); w <= estimate + 4 && w <= 0xFFFF; ++w) {
                const MDSPackageLayout layout{w, k, b};
                if (layout.size() == size) {
                    return layout;
                }
            }
        }
    }
    // Reached when no combination in the searched ranges hits the size. Every searched layout has
    // a size that is a multiple of 4, so any other size ends here.
    throw std::invalid_argument("no package layout has that size");
}

// These transport fields are copied into every frame of one machine. Tests that read several
// machines give each machine its own values.
struct MDSFraming {
    std::uint8_t slot = 3;
    std::uint16_t transaction = 0x1234;
    std::uint8_t device = 0;
};

// The header body: size, packet count, 0, then package offsets 84...119.
inline Bytes descriptorOf(const Bytes& p) {
    Bytes body(MDSPackage::descriptorByteCount, 0);
    putBigEndian(body, 0, 4, static_cast<std::int64_t>(p.size()));
    // The packet count is the size divided by 420, rounded up: (1344 + 419) / 420 = 4.
    body[4] = static_cast<std::uint8_t>((static_cast<std::int64_t>(p.size()) + 419) / 420);
    // Copies package bytes 84..119 into body offsets 6..41, so the package must be sealed before
    // it is framed.
    std::copy(p.begin() + 84, p.begin() + 120, body.begin() + 6);
    return body;
}

// The messages of one machine: header frame, data frames, End of Dump frame.
inline std::vector<Bytes> frameMDSPackage(const Bytes& p, const MDSFraming& framing = {}) {
    std::vector<Bytes> messages;
    // Every frame shares the transaction, slot and device from framing; only the command, sequence
    // and body vary.
    const auto frame = [&](std::uint8_t command, std::uint8_t sequence, ByteSpan body) {
        messages.push_back(
            MDSFrame::encode(command, framing.transaction, framing.slot, sequence, body, framing.device).bytes());
    };
    frame(MDSCommand::machineHeader, 0x7F, descriptorOf(p));
    std::uint8_t sequence = 0;
    // Data frames carry 420 bytes each, with a shorter last frame, and are numbered from 0. For
    // example, 1,344 bytes give 420, 420, 420 and 84 bytes with sequences 0..3. An empty package
    // gives no data frames.
    for (std::size_t start = 0; start < p.size(); start += 420, ++sequence) {
        frame(MDSCommand::dataPacket, sequence, ByteSpan(p).subspan(start, std::min<std::size_t>(420, p.size() - start)));
    }
    // After the loop, sequence equals the number of data frames, so End of Dump carries 4 for the
    // default package and 127 for the largest.
    frame(MDSCommand::endOfDump, sequence, {});
    return messages;
}

} // namespace q7::testing
