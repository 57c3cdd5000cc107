#pragma once

#include "core/base/Bytes.hpp"
#include "model/send/AudioSDSPreparation.hpp"

namespace q7 {

// The bytes of a SysEx file holding exactly what the open-loop sender would
// put on the wire for the prepared dump, in wire order. The sender runs
// offline: every timer it asks for fires at once. Throws
// AppModelError::sdsFileEncodingFailed when the sender is not open loop or
// does not complete, and the file parser's error when the result is no
// well-formed SysEx file.
Bytes encodeSDSFile(const PreparedSDSTransfer& prepared);

} // namespace q7
