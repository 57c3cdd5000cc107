#include "model/state/AppModel.hpp"

// The library operations: importing, the records of open files. They are
// filled in as the library is built; until then they do nothing.

namespace q7 {

void AppModel::importFromUser(std::vector<std::filesystem::path>, std::function<void()>) {}

void AppModel::restoreOpenFiles() {}

void AppModel::persistOpenFiles() {}

} // namespace q7
