#pragma once

#include "core/base/Bytes.hpp"
#include "core/sds/SDSError.hpp"
#include "core/base/TextualForm.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace q7::test {

// "F0 7E 00" -> {0xF0, 0x7E, 0x00}.
inline Bytes hex(std::string_view text) {
    Bytes out;
    std::istringstream in{std::string(text)};
    std::string token;
    while (in >> token) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
    }
    return out;
}

// Byte-sized loop values without int-to-byte conversions.
using ByteList = std::initializer_list<std::uint8_t>;

// The SDSError the call throws, or none when it returns.
template <typename Call>
std::optional<SDSError> sdsErrorOf(Call&& call) {
    try {
        call();
    } catch (const SDSError& error) {
        return error;
    }
    return std::nullopt;
}

} // namespace q7::test
