/*
 * Renders the failed status with its failure; idle and completed render inline.
 */
#include "core/sds/SDSMachineStatuses.hpp"

#include "core/base/TextualForm.hpp"

namespace q7::SDSStatuses {

std::string Failed::textualForm() const {
    return TextualForm("failed").value(failure).str();
}

} // namespace q7::SDSStatuses
