#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace q7 {

// Whether a sample plays its loop.
enum class Q7LoopMode : std::uint8_t { useFileSetting = 0, enabled = 1, disabled = 2 };

// Which channels of a sample are used.
enum class Q7StereoMode : std::uint8_t { bothChannels = 0, leftChannel = 1, rightChannel = 2 };

inline constexpr std::array<Q7LoopMode, 3> allQ7LoopModes{Q7LoopMode::useFileSetting, Q7LoopMode::enabled,
                                                         Q7LoopMode::disabled};
inline constexpr std::array<Q7StereoMode, 3> allQ7StereoModes{Q7StereoMode::bothChannels, Q7StereoMode::leftChannel,
                                                             Q7StereoMode::rightChannel};

// None for a raw value of 3 or more.
std::optional<Q7LoopMode> q7LoopMode(std::uint8_t rawValue) noexcept;
std::optional<Q7StereoMode> q7StereoMode(std::uint8_t rawValue) noexcept;

constexpr std::uint8_t rawValue(Q7LoopMode mode) noexcept { return static_cast<std::uint8_t>(mode); }
constexpr std::uint8_t rawValue(Q7StereoMode mode) noexcept { return static_cast<std::uint8_t>(mode); }

std::string_view caseName(Q7LoopMode mode) noexcept;
std::string_view caseName(Q7StereoMode mode) noexcept;

// One file of a file list with its loop and channel choice.
struct Q7ProjectItem {
    std::filesystem::path fileURL; // the file's absolute location
    Q7LoopMode loopMode = Q7LoopMode::useFileSetting;
    Q7StereoMode stereoMode = Q7StereoMode::bothChannels;

    std::string textualForm() const;
    friend bool operator==(const Q7ProjectItem&, const Q7ProjectItem&) = default;
};

// A file list: the items in list order and one sample position.
struct Q7Project {
    std::uint32_t samplePosition = 0;
    std::vector<Q7ProjectItem> items;

    std::string textualForm() const;
    friend bool operator==(const Q7Project&, const Q7Project&) = default;
};

enum class Q7ProjectFormat { legacyV0, macOSXMLPropertyListV1 };

// Names the mode field that an invalidMode error is about.
enum class Q7ProjectModeField { loop, stereo };

// "loop" or "stereo".
std::string_view rawValue(Q7ProjectModeField field) noexcept;

} // namespace q7

template <>
struct std::hash<q7::Q7ProjectItem> {
    std::size_t operator()(const q7::Q7ProjectItem& item) const noexcept;
};

template <>
struct std::hash<q7::Q7Project> {
    std::size_t operator()(const q7::Q7Project& project) const noexcept;
};
