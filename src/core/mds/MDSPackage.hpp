#pragma once

#include "core/base/Bytes.hpp"

#include <cstdint>

namespace q7 {

// The machine package that an MDS transfer carries: a 128-byte header (magic
// "MDS1", size, section layout, CRC-32s and a SHA-256 content identifier), the
// DSP program, a word bitmap, an entry table, the machine description and a
// 128-byte trailer. Multi-byte numbers are big-endian.
namespace MDSPackage {

inline constexpr std::int64_t minimumByteCount = 388;
inline constexpr std::int64_t maximumByteCount = 53'340;
inline constexpr std::int64_t pieceByteCount = 420; // package bytes per data frame

// The header frame's body: package size, packet count, 0, then the same 36
// bytes as package offsets 84...119 (package CRC-32 and content identifier).
inline constexpr std::size_t descriptorByteCount = 42;
inline constexpr std::size_t descriptorCopyOffset = 6;
inline constexpr std::size_t packageCRCOffset = 84;
inline constexpr std::size_t contentIDOffset = 88;
inline constexpr std::size_t contentIDByteCount = 32;

// Checks the package against the header frame's descriptor, then its CRC-32,
// its content identifier and its section layout, in that order. Throws
// MDSError::invalid naming the first rule broken. The package's size has
// already been checked against the descriptor and lies in 388...53,340.
void validate(ByteSpan package, ByteSpan descriptor);

// The content identifier: SHA-256 of the package with offsets 84...119 set to
// 0, followed by a second copy of the program bytes. The package must hold at
// least 128 bytes plus the program byte count at offset 40.
Bytes contentID(ByteSpan package);

// CRC-32 of the package with its own CRC field (offsets 84...87) set to 0.
std::uint32_t packageCRC(ByteSpan package);

} // namespace MDSPackage
} // namespace q7
