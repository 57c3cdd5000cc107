#include "model/state/AppModel.hpp"

// The send session. Until sending is built there is never a send to stop.

namespace q7 {

void AppModel::stopSending(bool) {}

} // namespace q7
