#pragma once

#include "core/base/Bytes.hpp"

#include <string>

namespace q7 {

// A byte buffer in its default textual form: "[240, 1, 247]".
inline std::string byteListForm(ByteSpan bytes) {
    std::string text = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        text += (i == 0 ? "" : ", ") + std::to_string(bytes[i]);
    }
    return text + "]";
}

} // namespace q7
