#pragma once

#include "core/base/Bytes.hpp"
#include "core/project/Q7Project.hpp"
#include "core/project/Q7ProjectCodecError.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

// Reads and writes file lists in the legacy NUL-separated format (version 0)
// and the XML property-list format (version 1). Every stored path is either
// absolute or, written with a leading "*", relative to the folder that holds
// the project file; a relative entry never leads outside that folder.
//
// Pure value code apart from one thing: checking a relative path resolves
// symbolic links, which reads the file system. Nothing is ever written.
// Every operation throws Q7ProjectCodecError.
namespace q7::Q7ProjectCodec {

struct Limits {
    std::int64_t maximumTotalBytes = 1'048'576;
    std::int64_t maximumRows = 10'000;
    std::int64_t maximumPathBytes = 4'096;

    static const Limits defaults;

    friend bool operator==(const Limits&, const Limits&) = default;
};

inline constexpr Limits Limits::defaults{};

// Classifies a file: legacyV0 when it begins with the legacy header,
// macOSXMLPropertyListV1 when it reads as a version 1 property list.
// Throws ambiguousFormat for both and unrecognizedFormat for neither.
Q7ProjectFormat sniffFormat(ByteSpan bytes, const Limits& limits = Limits::defaults);

// sniffFormat, then decode with the format found.
Q7Project decodeSniffed(ByteSpan bytes, const std::filesystem::path& projectFileURL,
                        const Limits& limits = Limits::defaults);

// projectFileURL is where the project file lies; relative entries are read
// against its folder. A property-list project has sample position 0.
Q7Project decode(ByteSpan bytes, Q7ProjectFormat format, const std::filesystem::path& projectFileURL,
                 const Limits& limits = Limits::defaults);

// projectFileURL is where the file will be written. The property-list
// format does not store the sample position.
Bytes encode(const Q7Project& project, Q7ProjectFormat format, const std::filesystem::path& projectFileURL,
             const Limits& limits = Limits::defaults);

// One entry as read from a file, before its path is checked and resolved.
struct StoredItem {
    std::string path; // exactly as stored
    std::int64_t pathByteCount = 0;
    Q7LoopMode loopMode = Q7LoopMode::useFileSetting;
    Q7StereoMode stereoMode = Q7StereoMode::bothChannels;

    friend bool operator==(const StoredItem&, const StoredItem&) = default;
};

} // namespace q7::Q7ProjectCodec
