#pragma once

#include "core/base/Bytes.hpp"
#include "core/project/Q7Project.hpp"
#include "core/project/Q7ProjectCodec.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

// The legacy file-list format, version 0: a sequence of fields, each ended by
// one NUL byte, with nothing after the last NUL:
//   "Q7 Filelist" / "0" / sample position in decimal /
//   per item: loop digit, stereo digit, stored path in UTF-8.
namespace q7::Q7ProjectCodec {

inline constexpr std::string_view legacyHeader = "Q7 Filelist";
// The header with its NUL: what every legacy file begins with.
inline constexpr std::string_view legacyMagic{"Q7 Filelist\0", 12};

struct LegacyContents {
    std::uint32_t samplePosition = 0;
    std::vector<StoredItem> items;

    friend bool operator==(const LegacyContents&, const LegacyContents&) = default;
};

// Hands out the fields of a NUL-separated buffer one by one.
class NULFieldReader final {
public:
    explicit NULFieldReader(ByteSpan bytes) : bytes_(bytes) {}

    // The bytes up to the next NUL, moving past that NUL; none at the end.
    std::optional<ByteSpan> next();

private:
    ByteSpan bytes_;
    std::size_t position_ = 0;
};

// One or more ASCII digits without sign or spaces, at most 4,294,967,295.
std::optional<std::uint32_t> parseUnsignedDecimal(ByteSpan digits);

LegacyContents parseLegacy(ByteSpan bytes, const Limits& limits);

Bytes encodeLegacy(const Q7Project& project, const std::filesystem::path& projectDirectory, const Limits& limits);

} // namespace q7::Q7ProjectCodec
