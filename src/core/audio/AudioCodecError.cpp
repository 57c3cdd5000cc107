/*
 * Every audio codec error goes through one private constructor. It stores the kind and its one
 * detail, a text or a bit depth, and hands the sentence built from them to Error as the alert
 * message. The factories fill only the detail their kind uses and otherwise leave the text empty
 * and the depth zero. Because of that, operator== and textualForm see equal values for equal
 * faults.
 */
#include "core/audio/AudioCodecError.hpp"

#include "core/base/TextualForm.hpp"

#include <fmt/format.h>

namespace q7 {
namespace {

// Only invalidChunk and unsupportedEncoding read text, and only unsupportedBitDepth reads
// bitDepth. For example, unsupportedBitDepth(12) gives "Unsupported 12-bit audio."
std::string sentence(AudioCodecError::Kind kind, const std::string& text, std::int64_t bitDepth) {
    using Kind = AudioCodecError::Kind;
    switch (kind) {
    case Kind::invalidChunk: return fmt::format("The audio file has an invalid {} chunk.", text);
    case Kind::unsupportedEncoding: return fmt::format("Unsupported audio encoding: {}.", text);
    case Kind::unsupportedBitDepth: return fmt::format("Unsupported {}-bit audio.", bitDepth);
    case Kind::truncated: return "The audio file is truncated.";
    case Kind::invalidContainer: return "The file is not a supported WAV, AIFF, or AIFC container.";
    case Kind::unsupportedChannelLayout: return "Only mono and stereo audio are supported.";
    case Kind::invalidSampleRate: return "The audio sample rate is invalid or unsupported.";
    case Kind::invalidLoop: return "The audio loop points are outside the sample.";
    case Kind::excessiveSize: return "The audio file exceeds the bounded decoder limit.";
    }
    // Reached only when kind holds a value outside the enumerators, and then the message is empty.
    return {};
}

} // namespace

// The base is initialised first, so the sentence reads the text parameter before that parameter is
// moved into text_.
AudioCodecError::AudioCodecError(Kind kind, std::string text, std::int64_t bitDepth)
    : Error(sentence(kind, text, bitDepth)), kind_(kind), text_(std::move(text)), bitDepth_(bitDepth) {}

AudioCodecError AudioCodecError::invalidChunk(std::string name) { return {Kind::invalidChunk, std::move(name), 0}; }
AudioCodecError AudioCodecError::unsupportedEncoding(std::string encoding) {
    return {Kind::unsupportedEncoding, std::move(encoding), 0};
}
AudioCodecError AudioCodecError::unsupportedBitDepth(std::int64_t bitDepth) {
    return {Kind::unsupportedBitDepth, {}, bitDepth};
}
AudioCodecError AudioCodecError::truncated() { return {Kind::truncated, {}, 0}; }
AudioCodecError AudioCodecError::invalidContainer() { return {Kind::invalidContainer, {}, 0}; }
AudioCodecError AudioCodecError::unsupportedChannelLayout() { return {Kind::unsupportedChannelLayout, {}, 0}; }
AudioCodecError AudioCodecError::invalidSampleRate() { return {Kind::invalidSampleRate, {}, 0}; }
AudioCodecError AudioCodecError::invalidLoop() { return {Kind::invalidLoop, {}, 0}; }
AudioCodecError AudioCodecError::excessiveSize() { return {Kind::excessiveSize, {}, 0}; }

// Kinds without a detail render as their bare name, and the three kinds with a detail add it as a
// value.
std::string AudioCodecError::textualForm() const {
    switch (kind_) {
    case Kind::invalidChunk: return TextualForm("invalidChunk").value(text_).str();
    case Kind::unsupportedEncoding: return TextualForm("unsupportedEncoding").value(text_).str();
    case Kind::unsupportedBitDepth: return TextualForm("unsupportedBitDepth").value(bitDepth_).str();
    case Kind::truncated: return "truncated";
    case Kind::invalidContainer: return "invalidContainer";
    case Kind::unsupportedChannelLayout: return "unsupportedChannelLayout";
    case Kind::invalidSampleRate: return "invalidSampleRate";
    case Kind::invalidLoop: return "invalidLoop";
    case Kind::excessiveSize: return "excessiveSize";
    }
    return {};
}

} // namespace q7
