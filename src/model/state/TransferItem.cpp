/*
 * Names the transfer item's kinds, devices and modes for display and storage, reads stored names
 * back through case lists, and composes the file info text for one item. Each parser hands a case
 * list and the raw string to caseWithRawValue, so a case missing from its list is one the parser
 * is never given.
 */
#include "model/state/TransferItem.hpp"

#include "core/base/EnumCases.hpp"
#include "core/base/TextualForm.hpp"
#include "model/send/DigiPROPresentation.hpp"

#include <fmt/format.h>

namespace q7 {

namespace {

// The kinds transferItemKind is given; it holds all five Kind cases named in rawValue.
constexpr std::array allKinds{TransferItem::Kind::sysEx, TransferItem::Kind::wav, TransferItem::Kind::aiff,
                              TransferItem::Kind::project, TransferItem::Kind::unknown};

// "MDS v1 machine • Wire slots: U01, U06 • ..." for an MDS machine file.
std::string mdsFileInfo(const std::vector<std::uint8_t>& slots, const std::string& detail) {
    std::string slotList;
    // Slots count from zero and show from one with two digits: slots 0 and 5 give "U01, U06".
    for (std::size_t i = 0; i < slots.size(); ++i) {
        slotList += fmt::format("{}U{:02d}", i == 0 ? "" : ", ", slots[i] + 1);
    }
    // The item's own detail follows the fixed MDS instructions.
    return "MDS v1 machine \u2022 Wire slots: " + slotList +
           " \u2022 Sent sequentially using the MDS handshake setting. Prepare MACHINE MGR to receive; batches require "
           "X.20 B or later. The receiver chooses storage slots. " +
           detail;
}

} // namespace

std::string_view rawValue(TransferItem::Kind kind) noexcept {
    switch (kind) {
    case TransferItem::Kind::sysEx: return "SysEx";
    case TransferItem::Kind::wav: return "WAV";
    case TransferItem::Kind::aiff: return "AIFF";
    case TransferItem::Kind::project: return "Q7";
    case TransferItem::Kind::unknown: return "-";
    }
    // Reached only for a value outside the named cases, such as an integer cast to the enum.
    return "-";
}

std::string_view rawValue(TransferItem::Device device) noexcept {
    using Device = TransferItem::Device;
    switch (device) {
    case Device::notApplicable: return "\u2014";
    case Device::unknown: return "Unknown";
    case Device::multiple: return "Multiple";
    case Device::sidstation: return "SIDstation";
    case Device::machinedrum: return "Machinedrum";
    case Device::monomachine: return "Monomachine";
    case Device::octatrack: return "Octatrack";
    case Device::analogFour: return "Analog Four";
    case Device::analogRytm: return "Analog Rytm";
    case Device::tm1: return "TM-1";
    }
    return "Unknown";
}

std::string_view rawValue(TransferItem::LoopMode mode) noexcept {
    switch (mode) {
    case TransferItem::LoopMode::file: return "Loop:File";
    case TransferItem::LoopMode::forceOn: return "Loop On";
    case TransferItem::LoopMode::forceOff: return "Loop Off";
    }
    return "Loop:File";
}

std::string_view rawValue(TransferItem::StereoMode mode) noexcept {
    switch (mode) {
    case TransferItem::StereoMode::mix: return "L + R";
    case TransferItem::StereoMode::left: return "Left";
    case TransferItem::StereoMode::right: return "Right";
    }
    return "L + R";
}

std::optional<TransferItem::Kind> transferItemKind(std::string_view raw) noexcept {
    return caseWithRawValue(allKinds, raw);
}

std::optional<TransferItem::LoopMode> transferItemLoopMode(std::string_view raw) noexcept {
    return caseWithRawValue(allTransferItemLoopModes, raw);
}

std::optional<TransferItem::StereoMode> transferItemStereoMode(std::string_view raw) noexcept {
    return caseWithRawValue(allTransferItemStereoModes, raw);
}

std::string TransferItem::State::textualForm() const {
    // Indexed by the state's kind, so these names must stay in the enum's order.
    static constexpr std::array names{"ready", "sending", "submitted", "installed", "received", "cancelled", "failed"};
    TextualForm form(names[static_cast<std::size_t>(kind)]);
    // Only a failed state carries its reason into the text.
    if (kind == Kind::failed) {
        form.value(reason);
    }
    return form.str();
}

std::string TransferItem::fileInfoDetail() const {
    // The first match wins: MDS machine slots, then DigiPRO frame info, then an invalid send
    // method's reason, then the detail alone.
    if (sendMethod.kind == TransferSendMethod::Kind::mdsFile) {
        return mdsFileInfo(sendMethod.slots, detail);
    }
    // DigiPRO frame info comes before the detail, joined by a full stop.
    if (const auto digiPRO = DigiPROPresentation::fileInfo(digiPROFrames)) {
        return *digiPRO + ". " + detail;
    }
    // The reason is prefixed only when the detail does not already contain it, so it never shows
    // twice.
    if (sendMethod.kind == TransferSendMethod::Kind::invalid && detail.find(sendMethod.reason) == std::string::npos) {
        return sendMethod.reason + " " + detail;
    }
    return detail;
}

} // namespace q7
