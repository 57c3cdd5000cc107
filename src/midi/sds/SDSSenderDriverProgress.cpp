/*
 * Renders an SDS send's progress as its textual form: a "progress" record with the two sample-word
 * counts, then the two wire-byte counts, in that order.
 */
#include "midi/sds/SDSSenderDriverProgress.hpp"

#include "core/base/TextualForm.hpp"

namespace q7 {

std::string SDSSenderDriverProgress::textualForm() const {
    return TextualForm("progress")
        .field("sentSampleWords", sentSampleWords)
        .field("totalSampleWords", totalSampleWords)
        .field("completedWireBytes", completedWireBytes)
        .field("totalWireBytes", totalWireBytes)
        .str();
}

} // namespace q7
