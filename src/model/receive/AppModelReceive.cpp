#include "model/state/AppModel.hpp"

// The receive path. Until receiving is built, only the Turbo coordinator
// takes messages (a TM-1's answers and reports); every other message and all
// transport issues are dropped.

namespace q7 {

void AppModel::handleIncoming(const Bytes& message) { handleTurboFrame(message); }

void AppModel::handleTransportIssue(const MIDITransportIssue&) {}

void AppModel::stopReceiving() {}

} // namespace q7
