#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace q7 {

// A loop between two inclusive frame indexes: the whole of a 100-frame sample
// is start 0, end 99. Unchecked on its own; AudioSample checks it against its
// frames.
struct AudioLoop {
    std::int64_t start = 0;
    std::int64_t end = 0;

    std::string textualForm() const;
    friend bool operator==(const AudioLoop&, const AudioLoop&) = default;
};

// Stored as {"start": ..., "end": ...}.
void to_json(nlohmann::json& json, const AudioLoop& loop);
void from_json(const nlohmann::json& json, AudioLoop& loop);

// Which channel a caller wants from a stereo sample.
enum class AudioChannelSelection { mix, left, right };
inline constexpr std::array allAudioChannelSelections{AudioChannelSelection::mix, AudioChannelSelection::left,
                                                      AudioChannelSelection::right};

// Whether a caller takes the file's loop, loops the whole sample, or plays it once.
enum class AudioLoopSelection { sourceFile, forceOn, forceOff };
inline constexpr std::array allAudioLoopSelections{AudioLoopSelection::sourceFile, AudioLoopSelection::forceOn,
                                                   AudioLoopSelection::forceOff};

// Raw texts ("mix", "sourceFile", ...), case-sensitive; any other text gives no value.
std::string_view rawValue(AudioChannelSelection selection);
std::string_view rawValue(AudioLoopSelection selection);
std::optional<AudioChannelSelection> audioChannelSelection(std::string_view raw);
std::optional<AudioLoopSelection> audioLoopSelection(std::string_view raw);

// Stored as the raw text; reading any other text throws nlohmann::json::other_error.
void to_json(nlohmann::json& json, AudioChannelSelection selection);
void from_json(const nlohmann::json& json, AudioChannelSelection& selection);
void to_json(nlohmann::json& json, AudioLoopSelection selection);
void from_json(const nlohmann::json& json, AudioLoopSelection& selection);

// One or two channels of audio as signed 32-bit samples at full scale: an
// integer source is left-justified (its top bit on bit 31), a floating-point
// source v is v * 2^31 clamped to the 32-bit range. Immutable once built.
class AudioSample final {
public:
    using Channel = std::vector<std::int32_t>;

    static constexpr std::int64_t minimumSampleRate = 1;
    static constexpr std::int64_t maximumSampleRate = 768'000;
    static constexpr std::int64_t maximumSourceBitDepth = 64;

    // Throws AudioCodecError, checking in this order: invalidSampleRate,
    // unsupportedChannelLayout (not 1 or 2 channels of one length),
    // unsupportedBitDepth (outside 1 to 64), invalidLoop (outside the frames).
    AudioSample(std::int64_t sampleRate, std::vector<Channel> channels, std::int64_t sourceBitDepth,
                bool sourceWasFloatingPoint, std::optional<AudioLoop> loop);

    std::int64_t sampleRate() const noexcept { return sampleRate_; }
    const std::vector<Channel>& channels() const noexcept { return channels_; }
    std::int64_t sourceBitDepth() const noexcept { return sourceBitDepth_; }
    bool sourceWasFloatingPoint() const noexcept { return sourceWasFloatingPoint_; }
    const std::optional<AudioLoop>& loop() const noexcept { return loop_; }

    std::int64_t channelCount() const noexcept { return static_cast<std::int64_t>(channels_.size()); }
    std::int64_t frameCount() const noexcept {
        return channels_.empty() ? 0 : static_cast<std::int64_t>(channels_.front().size());
    }

    // One channel: a mono sample's own whatever the selection; of a stereo
    // sample left, right, or their mean truncated toward zero.
    Channel mono(AudioChannelSelection selection) const;

    // The loop a caller asked for, not checked against the frames.
    std::optional<AudioLoop> resolvedLoop(AudioLoopSelection selection) const;

    friend bool operator==(const AudioSample&, const AudioSample&) = default;

private:
    std::int64_t sampleRate_;
    std::vector<Channel> channels_;
    std::int64_t sourceBitDepth_;
    bool sourceWasFloatingPoint_;
    std::optional<AudioLoop> loop_;
};

} // namespace q7
