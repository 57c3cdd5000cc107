/*
 * Renders a sender status as text by visiting its variant with one overload per state. States that
 * carry progress or a failure become TextualForm entries, and the rest become a bare word.
 */
#include "core/SDSSenderStatus.hpp"

#include "core/TextualForm.hpp"

namespace q7 {
namespace {

struct Render {
    // Transmitting and Waiting carry the same two fields, so only their tag tells them apart in
    // the text.
    std::string operator()(const SDSSenderStatus::Transmitting& s) const {
        return TextualForm("transmitting").field("frame", s.frame).field("totalFrames", s.totalFrames).str();
    }
    std::string operator()(const SDSSenderStatus::Waiting& s) const {
        return TextualForm("waiting").field("frame", s.frame).field("totalFrames", s.totalFrames).str();
    }
    std::string operator()(const SDSSenderStatus::Failed& s) const {
        return TextualForm("failed").value(s.failure).str();
    }
    std::string operator()(const SDSSenderStatus::Idle&) const { return "idle"; }
    std::string operator()(const SDSSenderStatus::Completed&) const { return "completed"; }
};

} // namespace

std::string SDSSenderStatus::textualForm() const {
    return std::visit(Render{}, value);
}

} // namespace q7
