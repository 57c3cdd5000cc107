/*
 * Renders sender statuses as text. The two frame-carrying cases print their frame and total, and
 * the status as a whole passes to whichever alternative its variant holds, so every alternative
 * needs its own textualForm.
 */
#include "core/sds/SDSSenderStatus.hpp"

#include "core/base/TextualForm.hpp"

namespace q7 {

std::string SDSSenderStatus::Transmitting::textualForm() const {
    return TextualForm("transmitting").field("frame", frame).field("totalFrames", totalFrames).str();
}

std::string SDSSenderStatus::Waiting::textualForm() const {
    return TextualForm("waiting").field("frame", frame).field("totalFrames", totalFrames).str();
}

std::string SDSSenderStatus::textualForm() const {
    return std::visit([](const auto& status) { return status.textualForm(); }, value);
}

} // namespace q7
