#pragma once

#include "core/mds/MDSError.hpp"

namespace q7 {

// The failures that the installation itself adds to those of frames and
// packages: a busy driver and acknowledgements that contradict the transfer.
namespace MDSInstallationError {

MDSError anotherTransferActive();
// An acknowledgement of a received frame that carries a generation or content identifier.
MDSError uncommittedAcknowledgementWithIdentity();
// The Machinedrum reported the machine stored before it had the End of Dump frame.
MDSError committedBeforeEndOfDump();
MDSError committedWithDifferentContentID();
MDSError unknownAcknowledgementStatus();

} // namespace MDSInstallationError
} // namespace q7
