/*
 * Implements AudioSample's checked construction and its mono and loop views, plus text and JSON
 * forms for AudioLoop and the two selection enums. Each selection enum maps to text by position:
 * its text array is in the same order as the enum and its all... array. rawValue indexes the texts
 * by the enum's integer value, and fromRaw returns the case at the index of the matching text.
 * Reading an unknown selection from JSON throws nlohmann's other_error 501.
 */
#include "core/audio/AudioSample.hpp"

#include "core/audio/AudioCodecError.hpp"
#include "core/base/TextualForm.hpp"

#include <nlohmann/json.hpp>

namespace q7 {
namespace {

// The order must match the enum declarations and allAudio... arrays, because lookups go by index.
constexpr std::array<std::string_view, 3> channelSelectionTexts{"mix", "left", "right"};
constexpr std::array<std::string_view, 3> loopSelectionTexts{"sourceFile", "forceOn", "forceOff"};

// A linear, exact, case-sensitive match; any text not listed gives no value.
template <typename Selection, std::size_t N>
std::optional<Selection> fromRaw(const std::array<Selection, N>& cases,
                                 const std::array<std::string_view, N>& texts, std::string_view raw) {
    for (std::size_t i = 0; i < N; ++i) {
        if (texts[i] == raw) {
            return cases[i];
        }
    }
    return std::nullopt;
}

template <typename Selection>
Selection decodedSelection(const nlohmann::json& json, std::optional<Selection> (*parse)(std::string_view),
                           std::string_view typeName) {
    // A JSON value that is not a string throws from nlohmann before parse runs.
    const auto raw = json.get<std::string>();
    if (const auto selection = parse(raw)) {
        return *selection;
    }
    throw nlohmann::json::other_error::create(
        501, std::string("Cannot initialize ") + std::string(typeName) + " from invalid raw value " + raw, &json);
}

} // namespace

std::string AudioLoop::textualForm() const {
    return TextualForm("AudioLoop").field("start", start).field("end", end).str();
}

void to_json(nlohmann::json& json, const AudioLoop& loop) {
    json = nlohmann::json{{"start", loop.start}, {"end", loop.end}};
}

void from_json(const nlohmann::json& json, AudioLoop& loop) {
    // Missing keys throw from at(); the values are not range-checked here, only by AudioSample's
    // constructor.
    loop.start = json.at("start").get<std::int64_t>();
    loop.end = json.at("end").get<std::int64_t>();
}

std::string_view rawValue(AudioChannelSelection selection) {
    // at() throws std::out_of_range for a value outside the three cases.
    return channelSelectionTexts.at(static_cast<std::size_t>(selection));
}

std::string_view rawValue(AudioLoopSelection selection) {
    return loopSelectionTexts.at(static_cast<std::size_t>(selection));
}

std::optional<AudioChannelSelection> audioChannelSelection(std::string_view raw) {
    return fromRaw(allAudioChannelSelections, channelSelectionTexts, raw);
}

std::optional<AudioLoopSelection> audioLoopSelection(std::string_view raw) {
    return fromRaw(allAudioLoopSelections, loopSelectionTexts, raw);
}

void to_json(nlohmann::json& json, AudioChannelSelection selection) { json = std::string(rawValue(selection)); }
void to_json(nlohmann::json& json, AudioLoopSelection selection) { json = std::string(rawValue(selection)); }

void from_json(const nlohmann::json& json, AudioChannelSelection& selection) {
    selection = decodedSelection(json, &audioChannelSelection, "AudioChannelSelection");
}

void from_json(const nlohmann::json& json, AudioLoopSelection& selection) {
    selection = decodedSelection(json, &audioLoopSelection, "AudioLoopSelection");
}

AudioSample::AudioSample(std::int64_t sampleRate, std::vector<Channel> channels, std::int64_t sourceBitDepth,
                         bool sourceWasFloatingPoint, std::optional<AudioLoop> loop)
    : sampleRate_(sampleRate), channels_(std::move(channels)), sourceBitDepth_(sourceBitDepth),
      sourceWasFloatingPoint_(sourceWasFloatingPoint), loop_(loop) {
    if (sampleRate_ < minimumSampleRate || sampleRate_ > maximumSampleRate) {
        throw AudioCodecError::invalidSampleRate();
    }
    // Comparing front with back covers the two-channel case; for one channel they are the same
    // vector.
    if (channels_.empty() || channels_.size() > 2 || channels_.front().size() != channels_.back().size()) {
        throw AudioCodecError::unsupportedChannelLayout();
    }
    if (sourceBitDepth_ < 1 || sourceBitDepth_ > maximumSourceBitDepth) {
        throw AudioCodecError::unsupportedBitDepth(sourceBitDepth_);
    }
    // The end is inclusive, so for 100 frames it may be at most 99; a sample with no frames can
    // have no loop.
    if (loop_ && !(loop_->start >= 0 && loop_->end >= loop_->start && loop_->end < frameCount())) {
        throw AudioCodecError::invalidLoop();
    }
}

AudioSample::Channel AudioSample::mono(AudioChannelSelection selection) const {
    if (channels_.size() == 1) {
        // Returns a copy; the selection is ignored for mono.
        return channels_.front();
    }
    switch (selection) {
    case AudioChannelSelection::left: return channels_[0];
    case AudioChannelSelection::right: return channels_[1];
    case AudioChannelSelection::mix: break;
    }
    const Channel& left = channels_[0];
    const Channel& right = channels_[1];
    Channel mixed(left.size());
    for (std::size_t i = 0; i < mixed.size(); ++i) {
        // The mean of two 32-bit values always fits 32 bits; the sum needs 64.
        mixed[i] = static_cast<std::int32_t>((std::int64_t{left[i]} + std::int64_t{right[i]}) / 2);
    }
    return mixed;
}

std::optional<AudioLoop> AudioSample::resolvedLoop(AudioLoopSelection selection) const {
    switch (selection) {
    // This loop was already checked against the frames at construction.
    case AudioLoopSelection::sourceFile: return loop_;
    case AudioLoopSelection::forceOn:
        // With no frames, the loop end would be -1, so no loop is returned.
        if (frameCount() == 0) {
            return std::nullopt;
        }
        // The whole sample: 100 frames gives {0, 99}.
        return AudioLoop{0, frameCount() - 1};
    case AudioLoopSelection::forceOff: return std::nullopt;
    }
    return std::nullopt;
}

} // namespace q7
