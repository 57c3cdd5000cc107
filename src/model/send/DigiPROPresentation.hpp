#pragma once

#include "model/send/TransferSendAnalysis.hpp"

#include <optional>
#include <span>
#include <string>

// Texts that describe DigiPRO waveforms and their positions 0...63.
namespace q7::DigiPROPresentation {

// "Position 5", "Positions 3–5", "Positions 5, 3", or for 13 and more the
// first eight, an ellipsis, the last two and the count.
std::string positionDescription(std::span<const int> positions);

// The file information line of an item holding the given waveforms; none
// when it holds none.
std::optional<std::string> fileInfo(std::span<const DigiPROFrameMetadata> frames);

} // namespace q7::DigiPROPresentation
