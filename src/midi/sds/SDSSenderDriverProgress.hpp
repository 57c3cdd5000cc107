#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

namespace q7 {

// How far an SDS send has come, from the sender machine's progress report.
struct SDSSenderDriverProgress {
    std::int64_t sentSampleWords = 0;    // words of the frames acknowledged or submitted so far
    std::int64_t totalSampleWords = 0;   // words of the whole dump
    std::int64_t completedWireBytes = 0; // MIDI bytes of the frames acknowledged or submitted so far
    std::int64_t totalWireBytes = 0;     // MIDI bytes of the whole dump

    // Measured in sample words: 1.0 for a dump without words, else the share
    // sent, held to 0.0 ... 1.0.
    double fractionCompleted() const noexcept {
        if (totalSampleWords <= 0) {
            return 1.0;
        }
        return std::clamp(static_cast<double>(sentSampleWords) / static_cast<double>(totalSampleWords), 0.0, 1.0);
    }

    std::string textualForm() const;
    friend bool operator==(const SDSSenderDriverProgress&, const SDSSenderDriverProgress&) = default;
};

} // namespace q7
