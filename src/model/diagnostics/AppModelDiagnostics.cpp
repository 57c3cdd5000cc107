#include "model/state/AppModel.hpp"

// The model's own diagnostic events. Until diagnostic capture control is
// built, no capture runs, so every event is dropped.

namespace q7 {

void AppModel::recordDiagnostic(const std::string&, const std::map<std::string, std::string>&) {}

} // namespace q7
