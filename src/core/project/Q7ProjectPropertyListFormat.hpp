#pragma once

#include "core/base/Bytes.hpp"
#include "core/project/Q7Project.hpp"
#include "core/project/Q7ProjectCodec.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

// The XML property-list file-list format, version 1:
//   <dict> Version = 1, File Array = [ <dict> File, Loop, Stereo </dict> ... ] </dict>
// It stores no sample position.
namespace q7::Q7ProjectCodec {

inline constexpr std::array<std::string_view, 2> allowedRootPropertyListKeys{"Version", "File Array"};
inline constexpr std::array<std::string_view, 3> requiredRowPropertyListKeys{"File", "Loop", "Stereo"};
// Older writers stored these too; their values are ignored.
inline constexpr std::array<std::string_view, 6> allowedRowPropertyListKeys{"File", "Loop", "Stereo",
                                                                           "Addr", "New",  "Size"};

// Far deeper than the schema's five levels, far shallower than what would
// exhaust a thread's stack while the parser builds and frees its tree.
inline constexpr std::int64_t maximumPropertyListElementDepth = 512;

// The stored items of a version 1 property list. Binary property lists are
// refused as nonXMLPropertyList without being parsed.
std::vector<StoredItem> parsePropertyList(ByteSpan bytes, const Limits& limits);

Bytes encodePropertyList(const Q7Project& project, const std::filesystem::path& projectDirectory,
                         const Limits& limits);

// The text with "&", "<", ">", '"' and "'" as entity references and a
// carriage return as "&#13;", which XML readers would otherwise read as a
// line feed.
std::string escapedXMLText(std::string_view text);

} // namespace q7::Q7ProjectCodec
