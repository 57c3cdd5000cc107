/*
 * Builds the three DigiPRO encoding errors and renders them as text. Each factory pairs a Kind
 * with up to two integers, which the header's accessors read back, and a readable description.
 * Integer slots a kind does not use hold 0.
 */
#include "core/digipro/DigiPROEncodingError.hpp"

#include "core/base/TextualForm.hpp"

#include <fmt/format.h>

namespace q7 {

DigiPROEncodingError::DigiPROEncodingError(Kind kind, std::int64_t first, std::int64_t second,
                                           std::string description)
    : Error(std::move(description)), kind_(kind), first_(first), second_(second) {}

DigiPROEncodingError DigiPROEncodingError::tooManySamples(std::int64_t actual, std::int64_t maximum) {
    return {Kind::tooManySamples, actual, maximum,
            fmt::format("The DigiPRO source has {} samples; the maximum is {}.", actual, maximum)};
}

DigiPROEncodingError DigiPROEncodingError::invalidPosition(std::int64_t position) {
    // second is unused for this kind and stays 0, so equality between two such errors depends only
    // on the position.
    return {Kind::invalidPosition, position, 0,
            fmt::format("DigiPRO position {} is outside the recovered 0...63 range.", position)};
}

DigiPROEncodingError DigiPROEncodingError::emptySample() {
    return {Kind::emptySample, 0, 0, "A DigiPRO waveform requires at least one sample."};
}

std::string DigiPROEncodingError::textualForm() const {
    switch (kind_) {
    case Kind::tooManySamples:
        return TextualForm("tooManySamples").field("actual", first_).field("maximum", second_).str();
    case Kind::invalidPosition: return TextualForm("invalidPosition").value(first_).str();
    case Kind::emptySample: return "emptySample";
    }
    // Reached only for a kind_ value other than the three named ones, and gives an empty string.
    return {};
}

} // namespace q7
