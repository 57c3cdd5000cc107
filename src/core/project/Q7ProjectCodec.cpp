/*
 * Detects a project file's format and dispatches decoding and encoding to the legacy or
 * property-list code, resolving item paths against the project's folder. Every entry point checks
 * the caller's limits first. Decoding also refuses input larger than maximumTotalBytes before any
 * parsing. sniffFormat tries both formats and accepts only a single match.
 */
#include "core/project/Q7ProjectCodec.hpp"

#include "core/project/Q7ProjectLegacyFormat.hpp"
#include "core/project/Q7ProjectPaths.hpp"
#include "core/project/Q7ProjectPropertyListFormat.hpp"

#include <algorithm>

namespace q7::Q7ProjectCodec {
namespace {

void checkLimits(const Limits& limits) {
    // Each limit must be at least 1, so zero or negative limits are refused before any work.
    if (limits.maximumTotalBytes < 1 || limits.maximumRows < 1 || limits.maximumPathBytes < 1) {
        throw Q7ProjectCodecError::invalidLimits();
    }
}

void checkLimitsAndSize(ByteSpan bytes, const Limits& limits) {
    checkLimits(limits);
    const auto size = static_cast<std::int64_t>(bytes.size());
    if (size > limits.maximumTotalBytes) {
        throw Q7ProjectCodecError::totalByteLimitExceeded(limits.maximumTotalBytes, size);
    }
}

bool beginsWithLegacyMagic(ByteSpan bytes) {
    return bytes.size() >= legacyMagic.size() &&
           std::equal(legacyMagic.begin(), legacyMagic.end(), bytes.begin(),
                      [](char c, std::uint8_t byte) { return static_cast<std::uint8_t>(c) == byte; });
}

// Runs the full property-list parse. Only Q7ProjectCodecError counts as "not this format"; any
// other exception reaches the caller.
bool isPropertyListProject(ByteSpan bytes, const Limits& limits) {
    try {
        parsePropertyList(bytes, limits);
        return true;
    } catch (const Q7ProjectCodecError&) {
        return false;
    }
}

} // namespace

Q7ProjectFormat sniffFormat(ByteSpan bytes, const Limits& limits) {
    checkLimitsAndSize(bytes, limits);
    const bool legacy = beginsWithLegacyMagic(bytes);
    // Both checks always run, so a file that starts with the legacy magic and also parses as a
    // property list is reported as ambiguous rather than taken as legacy.
    const bool propertyList = isPropertyListProject(bytes, limits);
    if (legacy && propertyList) {
        throw Q7ProjectCodecError::ambiguousFormat();
    }
    if (legacy) {
        return Q7ProjectFormat::legacyV0;
    }
    if (propertyList) {
        return Q7ProjectFormat::macOSXMLPropertyListV1;
    }
    throw Q7ProjectCodecError::unrecognizedFormat();
}

Q7Project decodeSniffed(ByteSpan bytes, const std::filesystem::path& projectFileURL, const Limits& limits) {
    // Limits and size are checked twice, once while sniffing and again in decode.
    return decode(bytes, sniffFormat(bytes, limits), projectFileURL, limits);
}

Q7Project decode(ByteSpan bytes, Q7ProjectFormat format, const std::filesystem::path& projectFileURL,
                 const Limits& limits) {
    checkLimitsAndSize(bytes, limits);
    const std::filesystem::path folder = projectDirectory(projectFileURL);
    if (format == Q7ProjectFormat::legacyV0) {
        const LegacyContents contents = parseLegacy(bytes, limits);
        // Only the legacy format carries a sample position; property-list projects get 0.
        return {contents.samplePosition, resolve(contents.items, folder)};
    }
    return {0, resolve(parsePropertyList(bytes, limits), folder)};
}

Bytes encode(const Q7Project& project, Q7ProjectFormat format, const std::filesystem::path& projectFileURL,
             const Limits& limits) {
    checkLimits(limits);
    const std::filesystem::path folder = projectDirectory(projectFileURL);
    const auto itemCount = static_cast<std::int64_t>(project.items.size());
    // The row limit is checked against the item count before either encoder runs.
    if (itemCount > limits.maximumRows) {
        throw Q7ProjectCodecError::rowLimitExceeded(limits.maximumRows, itemCount);
    }
    if (format == Q7ProjectFormat::legacyV0) {
        return encodeLegacy(project, folder, limits);
    }
    return encodePropertyList(project, folder, limits);
}

} // namespace q7::Q7ProjectCodec
