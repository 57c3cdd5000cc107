#pragma once

#include "core/base/Bytes.hpp"
#include "core/project/Q7ProjectCodecError.hpp"

#include <cstdint>
#include <string_view>

namespace q7::Q7ProjectCodec {

// The bytes of a file list being written, never longer than the limit.
class LimitedOutput final {
public:
    explicit LimitedOutput(std::int64_t maximumBytes) : maximumBytes_(maximumBytes) {}

    // Appends the piece; throws totalByteLimitExceeded once the output has
    // grown past the limit.
    void append(std::string_view piece) {
        bytes_.insert(bytes_.end(), piece.begin(), piece.end());
        const auto size = static_cast<std::int64_t>(bytes_.size());
        if (size > maximumBytes_) {
            throw Q7ProjectCodecError::totalByteLimitExceeded(maximumBytes_, size);
        }
    }

    Bytes take() { return std::move(bytes_); }

private:
    Bytes bytes_;
    std::int64_t maximumBytes_;
};

} // namespace q7::Q7ProjectCodec
