#pragma once

#include "core/base/Bytes.hpp"
#include "core/sysex/SysExFileCodec.hpp"
#include "model/send/TransferSendAnalysis.hpp"
#include "model/state/TransferItem.hpp"

namespace q7::TransferSendAnalyzer {

// Classifies an item once, when it is made: how it will be sent, what it puts
// on the wire, its DigiPRO waveforms and its message count. Never throws:
// every problem becomes an invalid method whose reason the plan shows.
TransferSendAnalysis analyze(TransferItem::Kind kind, ByteSpan data, bool hasAudioSample);

// The analysis of SysEx data that the caller has already parsed (16 MiB per
// message, 100,000 messages), so that an import parses each file once.
TransferSendAnalysis analyzeSysEx(const SysExFileCodec::ParseResult& parsed);

} // namespace q7::TransferSendAnalyzer
