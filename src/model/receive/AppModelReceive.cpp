#include "model/state/AppModel.hpp"

// The receive path. Until receiving is built, nothing receives: incoming
// messages and transport issues are dropped.

namespace q7 {

void AppModel::handleIncoming(const Bytes&) {}

void AppModel::handleTransportIssue(const MIDITransportIssue&) {}

void AppModel::stopReceiving() {}

} // namespace q7
