#pragma once

#include "core/base/Bytes.hpp"

#include <optional>
#include <string>
#include <string_view>

// Base 64 in the standard alphabet with padding (RFC 4648, section 4).
namespace q7::Base64 {

std::string encoded(ByteSpan bytes);

// The bytes the text encodes; none unless the text is exactly what encoded()
// writes for them: standard alphabet only, no white space, padding to a
// multiple of four, and unused low bits of the last character zero.
std::optional<Bytes> decoded(std::string_view text);

} // namespace q7::Base64
