/*
 * Declares the error for audio that cannot become a DigiPRO waveform. Three factories choose a
 * Kind and fill two shared integer slots, which accessors read under kind-specific names. Equality
 * ignores the description text.
 */
#pragma once

#include "core/base/Error.hpp"

#include <cstdint>
#include <string>

namespace q7 {

// Why audio cannot become a DigiPRO waveform.
class DigiPROEncodingError final : public Error {
public:
    enum class Kind { tooManySamples, invalidPosition, emptySample };

    static DigiPROEncodingError tooManySamples(std::int64_t actual, std::int64_t maximum);
    static DigiPROEncodingError invalidPosition(std::int64_t position);
    static DigiPROEncodingError emptySample();

    Kind kind() const noexcept { return kind_; }
    // actual and maximum of tooManySamples.
    std::int64_t actual() const noexcept { return first_; }
    std::int64_t maximum() const noexcept { return second_; }
    // The position of invalidPosition.
    std::int64_t position() const noexcept { return first_; }

    std::string textualForm() const;
    friend bool operator==(const DigiPROEncodingError& a, const DigiPROEncodingError& b) noexcept {
        return a.kind_ == b.kind_ && a.first_ == b.first_ && a.second_ == b.second_;
    }

private:
    // Private, so every instance comes from a factory with kind and integers set together.
    DigiPROEncodingError(Kind kind, std::int64_t first, std::int64_t second, std::string description);

    Kind kind_;
    // Holds actual for tooManySamples and position for invalidPosition; 0 for emptySample.
    std::int64_t first_;
    std::int64_t second_;
};

} // namespace q7
