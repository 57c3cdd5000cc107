/*
 * Renders a completion as its kind name plus a nextSamplePosition field; any kind other than
 * handshakeAcknowledged is named openLoopTransportSubmitted.
 */
#include "midi/sds/SDSSenderDriverCompletion.hpp"

#include "core/base/TextualForm.hpp"

namespace q7 {

std::string SDSSenderDriverCompletion::textualForm() const {
    const char* name =
        kind == Kind::handshakeAcknowledged ? "handshakeAcknowledged" : "openLoopTransportSubmitted";
    return TextualForm(name).field("nextSamplePosition", nextSamplePosition).str();
}

} // namespace q7
