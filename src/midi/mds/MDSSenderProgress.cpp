/*
 * Renders a progress report as text, naming its acknowledged and total wire bytes and whether the
 * commit is still awaited.
 */
#include "midi/mds/MDSSenderProgress.hpp"

#include "core/base/TextualForm.hpp"

namespace q7 {

std::string MDSSenderProgress::textualForm() const {
    return TextualForm("MDSSenderProgress")
        .field("acknowledgedWireBytes", acknowledgedWireBytes)
        .field("totalWireBytes", totalWireBytes)
        .field("waitingForCommit", waitingForCommit)
        .str();
}

} // namespace q7
