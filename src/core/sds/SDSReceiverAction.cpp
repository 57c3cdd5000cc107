/*
 * Turns each receiver action into a one-line text form. The variant's textualForm visits the held
 * case and calls that case's own renderer, which names the case and adds its fields through
 * TextualForm. Byte payloads go through the shared hexBytes, and sample lists are shortened so
 * that a large dump shows only a count.
 */
#include "core/sds/SDSReceiverAction.hpp"

#include "core/base/TextualForm.hpp"

#include <fmt/format.h>

namespace q7 {
namespace {

// Short sample lists in full, long ones by their count.
std::string renderedSamples(const std::vector<std::int32_t>& samples) {
    // Up to 16 words print in full, as "[1, -2, 3]"; 17 or more print as "17 words".
    constexpr std::size_t shownInFull = 16;
    if (samples.size() > shownInFull) {
        return fmt::format("{} words", samples.size());
    }
    return fmt::format("[{}]", fmt::join(samples, ", "));
}

} // namespace

std::string SDSReceiverAction::AcceptedHeader::textualForm() const {
    return TextualForm("acceptedHeader").value(header).str();
}

std::string SDSReceiverAction::DiscardedIncompleteTransfer::textualForm() const {
    return TextualForm("discardedIncompleteTransfer")
        .field("receivedSampleWords", receivedSampleWords)
        .field("totalSampleWords", totalSampleWords)
        .str();
}

std::string SDSReceiverAction::AcceptedPacket::textualForm() const {
    return TextualForm("acceptedPacket")
        .field("packetNumber", packetNumber)
        .field("receivedSampleWords", receivedSampleWords)
        .field("totalSampleWords", totalSampleWords)
        .str();
}

std::string SDSReceiverAction::ReceivedSampleName::textualForm() const {
    return TextualForm("receivedSampleName").value(name).str();
}

std::string SDSReceiverAction::Waiting::textualForm() const {
    return TextualForm("waiting").field("packetNumber", packetNumber).str();
}

std::string SDSReceiverAction::Completed::textualForm() const {
    // samples go through renderedSamples, so a long dump shows only its word count.
    return TextualForm("completed")
        .rendered("samples", renderedSamples(samples))
        .field("nextSamplePosition", nextSamplePosition)
        .str();
}

std::string SDSReceiverAction::IgnoredMessage::textualForm() const {
    return TextualForm("ignoredMessage").rendered({}, SDSActions::hexBytes(bytes)).str();
}

std::string SDSReceiverAction::textualForm() const {
    // Every case of Value has a textualForm, so one generic lambda serves all twelve.
    return std::visit([](const auto& action) { return action.textualForm(); }, value);
}

} // namespace q7
