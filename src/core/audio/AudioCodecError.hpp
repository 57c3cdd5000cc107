#pragma once

#include "core/base/Error.hpp"

#include <cstdint>
#include <string>

namespace q7 {

// Why an audio file could not be read or written, or why an AudioSample could
// not be built. what() is the sentence the application shows in its alert.
class AudioCodecError final : public Error {
public:
    enum class Kind {
        invalidChunk,             // text names the chunk or the fault ("fmt", "duplicate SSND")
        unsupportedEncoding,      // text names the encoding ("WAV format 2", "AIFC twos")
        unsupportedBitDepth,      // bitDepth is the header's bits per sample
        truncated,
        invalidContainer,
        unsupportedChannelLayout,
        invalidSampleRate,
        invalidLoop,
        excessiveSize,
    };

    static AudioCodecError invalidChunk(std::string name);
    static AudioCodecError unsupportedEncoding(std::string encoding);
    static AudioCodecError unsupportedBitDepth(std::int64_t bitDepth);
    static AudioCodecError truncated();
    static AudioCodecError invalidContainer();
    static AudioCodecError unsupportedChannelLayout();
    static AudioCodecError invalidSampleRate();
    static AudioCodecError invalidLoop();
    static AudioCodecError excessiveSize();

    Kind kind() const noexcept { return kind_; }
    // The chunk name of invalidChunk or the encoding of unsupportedEncoding.
    const std::string& text() const noexcept { return text_; }
    // The bit depth of unsupportedBitDepth.
    std::int64_t bitDepth() const noexcept { return bitDepth_; }

    std::string textualForm() const;

    friend bool operator==(const AudioCodecError& a, const AudioCodecError& b) noexcept {
        return a.kind_ == b.kind_ && a.text_ == b.text_ && a.bitDepth_ == b.bitDepth_;
    }

private:
    AudioCodecError(Kind kind, std::string text, std::int64_t bitDepth);

    Kind kind_;
    std::string text_;
    std::int64_t bitDepth_;
};

} // namespace q7
