#pragma once

#include "core/audio/AudioSample.hpp"
#include "core/base/Bytes.hpp"
#include "model/send/TransferSendAnalysis.hpp"
#include "platform/UUID.hpp"

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace q7 {

// One entry of the file list: an imported file, a received item or a created
// file, with the bytes to send, the decoded audio, the user's loop and channel
// choices, its state in the current transfer and its send analysis.
struct TransferItem {
    enum class Kind { sysEx, wav, aiff, project, unknown };

    // The Elektron device the data is meant for; the raw values are the texts
    // of the device column.
    enum class Device {
        notApplicable,
        unknown,
        multiple,
        sidstation,
        machinedrum,
        monomachine,
        octatrack,
        analogFour,
        analogRytm,
        tm1,
    };

    enum class LoopMode { file, forceOn, forceOff };
    enum class StereoMode { mix, left, right };

    struct State {
        enum class Kind { ready, sending, submitted, installed, received, cancelled, failed };

        Kind kind = Kind::ready;
        std::string reason; // failed

        static State of(Kind kind) { return {kind, {}}; }
        static State failed(std::string reason) { return {Kind::failed, std::move(reason)}; }

        std::string textualForm() const;
        friend bool operator==(const State&, const State&) = default;
    };

    UUID id = UUID::random();
    // The file the item was read from or last saved to; none for items that
    // exist only in memory, which the quit guard counts as unsaved.
    std::optional<std::filesystem::path> sourceURL;
    std::string displayName;
    std::int64_t byteCount = 0;
    Kind kind = Kind::unknown;
    Device device = Device::notApplicable;
    // Shared and never changed once the item is made, so that copies of an
    // item (the frozen items of a send) cost nothing.
    std::shared_ptr<const Bytes> data = std::make_shared<const Bytes>();
    std::shared_ptr<const AudioSample> audioSample;
    LoopMode loopMode = LoopMode::file;
    StereoMode stereoMode = StereoMode::mix;
    State state;
    double progress = 0;
    std::string detail;
    TransferSendMethod sendMethod;
    TransferWireWorkload wireWorkload;
    std::vector<DigiPROFrameMetadata> digiPROFrames;
    std::int64_t messageCount = 0;

    bool isAudio() const noexcept { return isAudioKind(kind); }
    static bool isAudioKind(Kind kind) noexcept { return kind == Kind::wav || kind == Kind::aiff; }

    // The text the info panel shows for this item when it is the only one selected.
    std::string fileInfoDetail() const;

    // ---- The file table's row ----
    struct ListPresentation {
        UUID id;
        std::string displayName;
        std::int64_t byteCount = 0;
        Kind kind = Kind::unknown;
        std::string typeLabel;
        Device device = Device::notApplicable;
        State state;
        double progress = 0;

        friend bool operator==(const ListPresentation&, const ListPresentation&) = default;
    };

    // "MDS machine", "DigiPRO", "Firmware" or "Elektron data" by send method,
    // else the raw value of the kind.
    std::string typeLabel() const;
    ListPresentation listPresentation() const;
};

inline constexpr std::array allTransferItemLoopModes{TransferItem::LoopMode::file, TransferItem::LoopMode::forceOn,
                                                     TransferItem::LoopMode::forceOff};
inline constexpr std::array allTransferItemStereoModes{TransferItem::StereoMode::mix, TransferItem::StereoMode::left,
                                                       TransferItem::StereoMode::right};

// Raw values: the kind's type label, the device column's text, the pickers'
// labels (which the open-file records also store).
std::string_view rawValue(TransferItem::Kind kind) noexcept;
std::string_view rawValue(TransferItem::Device device) noexcept;
std::string_view rawValue(TransferItem::LoopMode mode) noexcept;
std::string_view rawValue(TransferItem::StereoMode mode) noexcept;
std::optional<TransferItem::Kind> transferItemKind(std::string_view raw) noexcept;
std::optional<TransferItem::LoopMode> transferItemLoopMode(std::string_view raw) noexcept;
std::optional<TransferItem::StereoMode> transferItemStereoMode(std::string_view raw) noexcept;

} // namespace q7
