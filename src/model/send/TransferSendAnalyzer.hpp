#pragma once

#include "core/base/Bytes.hpp"
#include "model/send/TransferSendAnalysis.hpp"
#include "model/state/TransferItem.hpp"

namespace q7::TransferSendAnalyzer {

// Classifies an item once, when it is made: how it will be sent, what it puts
// on the wire, its DigiPRO waveforms and its message count. Never throws:
// every problem becomes an invalid method whose reason the plan shows.
TransferSendAnalysis analyze(TransferItem::Kind kind, ByteSpan data, bool hasAudioSample);

} // namespace q7::TransferSendAnalyzer
