/*
 * Renders a receiver status as text. Receiving lists its three counters by name, and the top-level
 * form passes the work to whichever case the variant holds.
 */
#include "core/sds/SDSReceiverStatus.hpp"

#include "core/base/TextualForm.hpp"

namespace q7 {

std::string SDSReceiverStatus::Receiving::textualForm() const {
    return TextualForm("receiving")
        .field("receivedSampleWords", receivedSampleWords)
        .field("totalSampleWords", totalSampleWords)
        .field("expectedPacketNumber", expectedPacketNumber)
        .str();
}

std::string SDSReceiverStatus::textualForm() const {
    return std::visit([](const auto& status) { return status.textualForm(); }, value);
}

} // namespace q7
