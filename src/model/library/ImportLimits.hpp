#pragma once

#include "core/project/Q7ProjectCodec.hpp"
#include "model/state/TransferItem.hpp"

#include <cstdint>

// What one import batch may read and keep. The limits hold per batch; the
// list as a whole may grow past them over several batches.
namespace q7::ImportLimits {

inline constexpr std::int64_t maximumItems = Q7ProjectCodec::Limits::defaults.maximumRows;
inline constexpr std::int64_t maximumRetainedBytes = 536'870'912;
// Also the most that is accepted as SysEx, whatever the file is called.
inline constexpr std::int64_t maximumSysExBytes = 67'108'864;
inline constexpr std::int64_t maximumProjectBytes = Q7ProjectCodec::Limits::defaults.maximumTotalBytes;
inline constexpr std::int64_t maximumOtherBytes = 536'870'912;

// The largest file read for a file of this declared kind.
constexpr std::int64_t maximumFileBytes(TransferItem::Kind declaredKind) noexcept {
    switch (declaredKind) {
    case TransferItem::Kind::sysEx: return maximumSysExBytes;
    case TransferItem::Kind::project: return maximumProjectBytes;
    default: return maximumOtherBytes;
    }
}

} // namespace q7::ImportLimits
