#include "model/state/AppModel.hpp"

#include "core/mds/MDSFrame.hpp"
#include "core/sds/SDSControlMessage.hpp"

// The first two steps of the incoming routing belong to the send
// coordinators: an MDS frame for the active MDS sender, an SDS handshake
// reply for the active SDS sender.

namespace q7 {

bool AppModel::routeToActiveSender(const Bytes& message) {
    if (send_.activeMDSSender && MDSFrame::recognizes(message)) {
        send_.activeMDSSender->receive(message);
        return true;
    }
    if (send_.activeSDSSender) {
        try {
            SDSControlMessage::decode(message);
        } catch (const std::exception&) {
            return false;
        }
        send_.activeSDSSender->receive(message);
        return true;
    }
    return false;
}

} // namespace q7
