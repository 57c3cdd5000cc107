#include "model/state/AppModel.hpp"

// The first two steps of the incoming routing belong to the send
// coordinators: an MDS frame for the active MDS sender, an SDS handshake
// reply for the active SDS sender. Until those drivers are part of the model,
// no send is ever waiting for a reply, and nothing is taken here.

namespace q7 {

bool AppModel::routeToActiveSender(const Bytes&) { return false; }

} // namespace q7
