/*
 * Renders a receiver status as text by visiting its variant with one overload per state. Receiving
 * reports its progress as named fields, Failed wraps its failure as a value, and Idle and
 * Completed are bare words.
 */
#include "core/SDSReceiverStatus.hpp"

#include "core/TextualForm.hpp"

namespace q7 {
namespace {

struct Render {
    std::string operator()(const SDSReceiverStatus::Receiving& s) const {
        return TextualForm("receiving")
            .field("receivedSampleWords", s.receivedSampleWords)
            .field("totalSampleWords", s.totalSampleWords)
            .field("expectedPacketNumber", s.expectedPacketNumber)
            .str();
    }
    std::string operator()(const SDSReceiverStatus::Failed& s) const {
        return TextualForm("failed").value(s.failure).str();
    }
    std::string operator()(const SDSReceiverStatus::Idle&) const { return "idle"; }
    std::string operator()(const SDSReceiverStatus::Completed&) const { return "completed"; }
};

} // namespace

// std::visit only compiles if Render has an overload for every alternative the variant can hold.
std::string SDSReceiverStatus::textualForm() const {
    return std::visit(Render{}, value);
}

} // namespace q7
