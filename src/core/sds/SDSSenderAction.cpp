/*
 * Renders each locally defined sender action case as a named text form with its fields. The action
 * as a whole is rendered by visiting whichever case it holds, so the cases shared from SDSActions
 * supply their own textualForm.
 */
#include "core/sds/SDSSenderAction.hpp"

#include "core/base/TextualForm.hpp"

namespace q7 {

std::string SDSSenderAction::Progress::textualForm() const {
    return TextualForm("progress")
        .field("sentSampleWords", sentSampleWords)
        .field("totalSampleWords", totalSampleWords)
        .field("completedWireBytes", completedWireBytes)
        .field("totalWireBytes", totalWireBytes)
        .str();
}

std::string SDSSenderAction::Completed::textualForm() const {
    return TextualForm("completed").field("nextSamplePosition", nextSamplePosition).str();
}

std::string SDSSenderAction::IgnoredControl::textualForm() const {
    return TextualForm("ignoredControl").value(message).str();
}

std::string SDSSenderAction::textualForm() const {
    return std::visit([](const auto& action) { return action.textualForm(); }, value);
}

} // namespace q7
