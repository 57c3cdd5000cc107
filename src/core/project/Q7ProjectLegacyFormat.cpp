/*
 * Parses and writes version 0 file lists. parseLegacy requires a final NUL, then reads fields
 * through NULFieldReader in a fixed order: the header, the version "0", the sample position, then
 * one record per remaining field, which parseRecord splits into two mode digits and a raw path.
 * Paths are only checked for length and UTF-8 here and are resolved elsewhere. encodeLegacy writes
 * the same layout through LimitedOutput and takes each path from checkedStoredPath, so what it
 * writes passes the reader's checks.
 */
#include "core/project/Q7ProjectLegacyFormat.hpp"

#include "core/project/Q7ProjectOutput.hpp"
#include "core/project/Q7ProjectPaths.hpp"
#include "core/base/Unicode.hpp"

#include <algorithm>
#include <limits>
#include <string>

namespace q7::Q7ProjectCodec {
namespace {

// std::equal with four iterators also requires equal lengths, so "Q7 Filelistx" does not match the
// header.
bool equals(ByteSpan field, std::string_view text) {
    return std::equal(field.begin(), field.end(), text.begin(), text.end(),
                      [](std::uint8_t byte, char c) { return byte == static_cast<std::uint8_t>(c); });
}

// parseLegacy has already required a final NUL, so a missing field means the bytes ran out: a file
// holding only the header and its NUL fails at the version field.
ByteSpan requiredField(NULFieldReader& reader) {
    const std::optional<ByteSpan> field = reader.next();
    if (!field) {
        throw Q7ProjectCodecError::truncatedLegacyFile();
    }
    return *field;
}

std::optional<std::uint8_t> modeDigit(std::uint8_t byte) {
    if (byte < '0' || byte > '2') {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(byte - '0');
}

StoredItem parseRecord(ByteSpan record, std::int64_t itemIndex, const Limits& limits) {
    // Two mode digits plus at least one path byte, so a record of just "01" has an empty path and
    // is rejected here.
    if (record.size() < 3) {
        throw Q7ProjectCodecError::invalidLegacyRecord(itemIndex);
    }
    const std::optional<std::uint8_t> loop = modeDigit(record[0]);
    if (!loop) {
        throw Q7ProjectCodecError::invalidMode(itemIndex, Q7ProjectModeField::loop, record[0]);
    }
    const std::optional<std::uint8_t> stereo = modeDigit(record[1]);
    if (!stereo) {
        throw Q7ProjectCodecError::invalidMode(itemIndex, Q7ProjectModeField::stereo, record[1]);
    }
    // Example: "01/a.wav" gives loop 0, stereo 1 and path "/a.wav" with byte count 6; a leading
    // "*" stays in the path and counts toward the limit.
    const ByteSpan pathBytes = record.subspan(2);
    const auto byteCount = static_cast<std::int64_t>(pathBytes.size());
    if (byteCount > limits.maximumPathBytes) {
        throw Q7ProjectCodecError::pathByteLimitExceeded(itemIndex, limits.maximumPathBytes, byteCount);
    }
    std::string path(pathBytes.begin(), pathBytes.end());
    if (!Unicode::isValidUTF8(path)) {
        throw Q7ProjectCodecError::invalidUTF8(itemIndex);
    }
    return {std::move(path), byteCount, *q7LoopMode(*loop), *q7StereoMode(*stereo)};
}

} // namespace

std::optional<ByteSpan> NULFieldReader::next() {
    if (position_ >= bytes_.size()) {
        return std::nullopt;
    }
    const ByteSpan rest = bytes_.subspan(position_);
    const auto end = std::find(rest.begin(), rest.end(), std::uint8_t{0});
    const auto length = static_cast<std::size_t>(end - rest.begin());
    // Skips the NUL that ended the field, or moves to the end when none follows. For "ab", NUL,
    // "c" the calls give "ab", then "c", then none, so a final NUL yields no empty last field.
    position_ += std::min(length + 1, rest.size());
    return rest.first(length);
}

std::optional<std::uint32_t> parseUnsignedDecimal(ByteSpan digits) {
    if (digits.empty()) {
        return std::nullopt;
    }
    // Stays far below 2^64: the value is checked after every digit.
    std::uint64_t value = 0;
    for (const std::uint8_t byte : digits) {
        if (byte < '0' || byte > '9') {
            return std::nullopt;
        }
        // Checked after every digit: from at most 4,294,967,295 the next step reaches at most
        // 42,949,672,959, so the sum cannot wrap. "4294967296" fails at its last digit, and
        // leading zeros as in "007" are accepted.
        value = value * 10 + static_cast<std::uint64_t>(byte - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(value);
}

LegacyContents parseLegacy(ByteSpan bytes, const Limits& limits) {
    if (bytes.empty() || bytes.back() != 0) {
        throw Q7ProjectCodecError::missingFinalNUL();
    }
    NULFieldReader reader(bytes);
    if (!equals(requiredField(reader), legacyHeader)) {
        throw Q7ProjectCodecError::invalidLegacyHeader();
    }
    if (!equals(requiredField(reader), "0")) {
        throw Q7ProjectCodecError::unsupportedLegacyVersion();
    }
    const std::optional<std::uint32_t> samplePosition = parseUnsignedDecimal(requiredField(reader));
    if (!samplePosition) {
        throw Q7ProjectCodecError::invalidLegacySamplePosition();
    }
    LegacyContents contents{*samplePosition, {}};
    while (const std::optional<ByteSpan> record = reader.next()) {
        const auto itemIndex = static_cast<std::int64_t>(contents.items.size());
        // Checked before the record is parsed: with 10,000 rows allowed, the 10,001st record
        // throws with actual 10,001.
        if (itemIndex >= limits.maximumRows) {
            throw Q7ProjectCodecError::rowLimitExceeded(limits.maximumRows, itemIndex + 1);
        }
        contents.items.push_back(parseRecord(*record, itemIndex, limits));
    }
    return contents;
}

Bytes encodeLegacy(const Q7Project& project, const std::filesystem::path& projectDirectory, const Limits& limits) {
    LimitedOutput output(limits.maximumTotalBytes);
    const auto appendField = [&output](std::string field) {
        field += '\0';
        output.append(field);
    };
    appendField(std::string(legacyHeader));
    appendField("0");
    appendField(std::to_string(project.samplePosition));
    for (std::size_t i = 0; i < project.items.size(); ++i) {
        const Q7ProjectItem& item = project.items[i];
        const std::string path =
            checkedStoredPath(item.fileURL, projectDirectory, static_cast<std::int64_t>(i), limits);
        std::string record;
        // The digit is "0" plus the raw mode value; parseRecord accepts it back only as "0" to
        // "2".
        record += static_cast<char>('0' + rawValue(item.loopMode));
        record += static_cast<char>('0' + rawValue(item.stereoMode));
        // The path holds no NUL, since storedPath throws unsafePath rather than return one, so
        // each record stays one field.
        appendField(record + path);
    }
    return output.take();
}

} // namespace q7::Q7ProjectCodec
