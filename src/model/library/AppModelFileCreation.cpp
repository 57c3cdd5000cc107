#include "model/state/AppModel.hpp"

#include "core/base/FileName.hpp"
#include "model/library/SelectedItems.hpp"
#include "model/library/WorkResult.hpp"
#include "model/send/AudioSDSPreparation.hpp"
#include "model/send/SDSFileRendering.hpp"
#include "model/send/TransferSendAnalyzer.hpp"

#include <algorithm>
#include <iterator>
#include <set>

// New SysEx items made from audio items without sending anything: SDS files
// and DigiPRO waveforms. They are encoded on the conversion queue and join the
// list unsaved, selected and ready to send.

namespace q7 {

namespace {

// The name a created file is given: the source's file name, or its display
// name when it has no file, without the extension.
std::string createdStem(const TransferItem& source) {
    return FileName::stem(source.sourceURL ? source.sourceURL->string() : source.displayName);
}

TransferItem createdSysExItem(std::string displayName, Bytes bytes, TransferItem::Device device,
                              std::string detail) {
    TransferItem item;
    item.displayName = std::move(displayName);
    item.byteCount = static_cast<std::int64_t>(bytes.size());
    item.kind = TransferItem::Kind::sysEx;
    item.device = device;
    item.detail = std::move(detail);
    item.data = std::make_shared<const Bytes>(std::move(bytes));
    TransferSendAnalysis analysis = TransferSendAnalyzer::analyze(item.kind, *item.data, false);
    item.sendMethod = std::move(analysis.sendMethod);
    item.wireWorkload = std::move(analysis.wireWorkload);
    item.digiPROFrames = std::move(analysis.digiPROFrames);
    item.messageCount = analysis.messageCount;
    return item;
}

// Appends the created items, sorts, and selects exactly them.
void addCreatedItems(AppModel& model, std::vector<TransferItem> created) {
    std::set<UUID> ids;
    for (const TransferItem& item : created) {
        ids.insert(item.id);
    }
    model.items.modify([&](std::vector<TransferItem>& list) {
        std::move(created.begin(), created.end(), std::back_inserter(list));
    });
    model.applyFileNameSort();
    model.selection.set(std::move(ids));
    model.overallProgress.set(1.0);
}

} // namespace

void AppModel::convertSelectedToSDS() {
    if (configurationLocked()) {
        return;
    }
    std::vector<TransferItem> selected = selectedItemsInListOrder(*this);
    if (selected.size() != 1 || !selected.front().audioSample) {
        raiseAlert("Select one WAV or AIFF item to convert to SDS.");
        return;
    }
    const auto position = static_cast<std::uint16_t>(std::clamp<std::int64_t>(samplePosition(), 0, 16383));
    const SendOptions options = SendOptions::from(preferences());

    const std::uint64_t conversionGeneration = ++conversionGeneration_;
    isConverting.set(true);
    overallProgress.set(0);
    statusText.set("Creating SDS\u2026");
    conversionQueue_->async([weak = weak_from_this(), main = environment_.mainQueue,
                             source = std::move(selected.front()), position, options, conversionGeneration] {
        std::optional<TransferItem> created;
        std::optional<std::string> failure;
        try {
            created = makeSDSFileItem(source, position, options);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        postResultToModel(weak, main, Operation::converting, conversionGeneration,
                          [created = std::move(created), failure](AppModel& model) {
                              model.isConverting.set(false);
                              if (failure) {
                                  model.statusText.set("SDS creation failed");
                                  model.raiseAlert(*failure);
                                  return;
                              }
                              addCreatedItems(model, {*created});
                              model.statusText.set("Created SDS SysEx");
                          });
    });
}

TransferItem AppModel::makeSDSFileItem(const TransferItem& source, std::uint16_t position,
                                       const SendOptions& options) {
    Bytes file = encodeSDSFile(prepareSDSTransfer(source, position, options, SDSTransferMode::openLoop));
    std::string detail = std::string(options.useExtendedSDS ? "Extended SDS" : "SDS") + " SysEx for sample position " +
                         std::to_string(position) + "; Send uses the current Handshake setting.";
    return createdSysExItem(createdStem(source) + "-SDS.syx", std::move(file),
                            options.sendSPS1UWName ? TransferItem::Device::machinedrum : TransferItem::Device::unknown,
                            std::move(detail));
}

} // namespace q7
