/*
 * Renders the SDS machine actions shared by sender and receiver as short text. Each textualForm
 * names its case and adds its fields through TextualForm. hexBytes formats raw buffers and is
 * reused for the receiver's ignored messages.
 */
#include "core/sds/SDSMachineActions.hpp"

#include "core/base/TextualForm.hpp"

#include <fmt/format.h>

namespace q7::SDSActions {

// Three characters per byte covers two digits and a space. For {0xF0, 0x7E} the result is "F0 7E".
std::string hexBytes(ByteSpan bytes) {
    std::string text;
    text.reserve(bytes.size() * 3);
    for (const std::uint8_t b : bytes) {
        // A separator goes only between bytes, so an empty span gives an empty string.
        if (!text.empty()) {
            text += ' ';
        }
        text += fmt::format("{:02X}", b);
    }
    return text;
}

std::string Send::textualForm() const {
    return TextualForm("send").rendered({}, hexBytes(bytes)).str();
}

std::string ScheduleTimeout::textualForm() const {
    // The delay is shown in seconds as a double, so 250 ms prints as 0.25.
    return TextualForm("scheduleTimeout")
        .field("id", id)
        .field("delay", std::chrono::duration<double>(delay).count())
        .str();
}

std::string CancelTimeout::textualForm() const {
    return TextualForm("cancelTimeout").field("id", id).str();
}

std::string Failed::textualForm() const {
    return TextualForm("failed").value(failure).str();
}

std::string IgnoredTimeout::textualForm() const {
    return TextualForm("ignoredTimeout").value(id).str();
}

} // namespace q7::SDSActions
