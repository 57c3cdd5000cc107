/*
 * Formats DigiPRO waveform positions and the file-info line. A single position is named, an
 * ascending run becomes a range, a short list is given in full and a long one is shortened.
 * fileInfo collects the frames' positions and passes them to positionDescription.
 */
#include "model/send/DigiPROPresentation.hpp"

#include <vector>

namespace q7::DigiPROPresentation {

namespace {

std::string joined(std::span<const int> positions) {
    std::string text;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        text += (i == 0 ? "" : ", ") + std::to_string(positions[i]);
    }
    return text;
}

bool isAscendingRun(std::span<const int> positions) {
    for (std::size_t i = 1; i < positions.size(); ++i) {
        // Computed in 64 bits, so positions[0] + i cannot overflow int near its limit.
        if (static_cast<std::int64_t>(positions[i]) != static_cast<std::int64_t>(positions[0]) + static_cast<std::int64_t>(i)) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string positionDescription(std::span<const int> positions) {
    if (positions.empty()) {
        return "Positions unavailable";
    }
    if (positions.size() == 1) {
        return "Position " + std::to_string(positions.front());
    }
    if (isAscendingRun(positions)) {
        return "Positions " + std::to_string(positions.front()) + "\u2013" + std::to_string(positions.back());
    }
    // Up to 12 positions are listed in full; 13 out of order show the first eight, "…", the last
    // two and "(13 waveforms)".
    if (positions.size() < 13) {
        return "Positions " + joined(positions);
    }
    return "Positions " + joined(positions.first(8)) + ", \u2026, " + joined(positions.last(2)) + " (" +
           std::to_string(positions.size()) + " waveforms)";
}

std::optional<std::string> fileInfo(std::span<const DigiPROFrameMetadata> frames) {
    if (frames.empty()) {
        return std::nullopt;
    }
    // A single waveform also shows its name, which a list of several leaves out.
    if (frames.size() == 1) {
        return "DigiPRO waveform \u2022 Position " + std::to_string(frames.front().position) + " \u2022 Name " +
               frames.front().name + " \u2022 Valid checksum";
    }
    std::vector<int> positions;
    positions.reserve(frames.size());
    for (const DigiPROFrameMetadata& frame : frames) {
        positions.push_back(frame.position);
    }
    return std::to_string(frames.size()) + " DigiPRO waveforms \u2022 " + positionDescription(positions) +
           " \u2022 Valid checksums";
}

} // namespace q7::DigiPROPresentation
