/*
 * Builds each installation failure as an MDSError of the invalid kind with a fixed message, making
 * a new error value on every call.
 */
#include "midi/mds/MDSInstallationError.hpp"

namespace q7::MDSInstallationError {

MDSError anotherTransferActive() { return MDSError::invalid("another machine transfer is active"); }

// The sender raises this when an uncommitted acknowledgement has any nonzero byte from the
// generation offset to the end of its body.
MDSError uncommittedAcknowledgementWithIdentity() {
    return MDSError::invalid("uncommitted ACK contains committed identity fields");
}

MDSError committedBeforeEndOfDump() { return MDSError::invalid("installation ACK arrived before End of Dump"); }

MDSError committedWithDifferentContentID() { return MDSError::invalid("installation ACK has a different content ID"); }

MDSError unknownAcknowledgementStatus() { return MDSError::invalid("unknown acknowledgement status"); }

} // namespace q7::MDSInstallationError
