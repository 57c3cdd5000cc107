/*
 * Keeps the next SDS sample number between 0 and 16383. The constructor rejects larger values and
 * advance wraps, so current_ never leaves that range.
 */
#include "core/sds/SDSSamplePositionCounter.hpp"

#include "core/sds/SDSWire.hpp"
#include "core/base/TextualForm.hpp"

namespace q7 {

SDSSamplePositionCounter::SDSSamplePositionCounter(std::uint16_t current) : current_(current) {
    SDSWire::requireAtMost("samplePosition", current, SDSWire::maximumSampleNumber);
}

std::uint16_t SDSSamplePositionCounter::takeAndIncrement() noexcept {
    // At 16383 this returns 16383 and leaves 0 as current.
    const std::uint16_t taken = current_;
    advance();
    return taken;
}

void SDSSamplePositionCounter::advance() noexcept {
    current_ = current_ >= SDSWire::maximumSampleNumber ? 0 : static_cast<std::uint16_t>(current_ + 1);
}

std::string SDSSamplePositionCounter::textualForm() const {
    return TextualForm("SDSSamplePositionCounter").field("current", current_).str();
}

} // namespace q7
