/*
 * Builds new SysEx items from selected audio items: a DigiPRO waveform for each of several items,
 * or one SDS file from a single item. Each entry point checks the lock and the selection on the
 * main thread, bumps conversionGeneration_, and sets isConverting, progress and status. It then
 * encodes on conversionQueue_ from copies of the sources. The result returns through
 * postResultToModel with that generation, and a closure clears isConverting and either reports the
 * failure or appends, sorts and selects the new items. Both makers funnel into createdSysExItem,
 * which runs the send analysis on the finished bytes.
 */
#include "model/state/AppModel.hpp"

#include "core/base/FileName.hpp"
#include "core/digipro/DigiPROEncoder.hpp"
#include "model/library/DigiPROCycle.hpp"
#include "model/state/AppModelError.hpp"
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
// name when it has no file, without the extension. Only a slash separates
// path components: a backslash is a character of a Linux file name.
std::string createdStem(const TransferItem& source) {
    // For example, a source at /samples/kick.wav gives the stem kick. An item without a file falls
    // back to its display name.
    return FileName::stem(source.sourceURL ? source.sourceURL->string() : source.displayName,
                          FileName::Separators::slash);
}

TransferItem createdSysExItem(std::string displayName, Bytes bytes, TransferItem::Device device,
                              std::string detail) {
    TransferItem item;
    item.displayName = std::move(displayName);
    // byteCount is read here, before bytes is moved into the shared buffer below.
    item.byteCount = static_cast<std::int64_t>(bytes.size());
    item.kind = TransferItem::Kind::sysEx;
    item.device = device;
    item.detail = std::move(detail);
    item.data = std::make_shared<const Bytes>(std::move(bytes));
    // The analysis runs on the encoded bytes, so the new item carries its send method, workload,
    // DigiPRO frames and message count from the start.
    TransferSendAnalysis analysis = TransferSendAnalyzer::analyze(item.kind, *item.data, false);
    item.sendMethod = std::move(analysis.sendMethod);
    item.wireWorkload = std::move(analysis.wireWorkload);
    item.digiPROFrames = std::move(analysis.digiPROFrames);
    item.messageCount = analysis.messageCount;
    return item;
}

// Appends the created items, sorts, and selects exactly them.
void addCreatedItems(AppModel& model, std::vector<TransferItem> created) {
    // The IDs are collected before the move below, which leaves the elements of created
    // moved-from.
    std::set<UUID> ids;
    for (const TransferItem& item : created) {
        ids.insert(item.id);
    }
    model.items.modify([&](std::vector<TransferItem>& list) {
        std::move(created.begin(), created.end(), std::back_inserter(list));
    });
    model.applyFileNameSort();
    // Selection is by ID, so the order produced by the sort does not affect which items end up
    // selected. The new set replaces the previous selection.
    model.selection.set(std::move(ids));
    model.overallProgress.set(1.0);
}

// Left and right pick that channel. Mix reaches the final return, as would any value outside the
// switch.
AudioChannelSelection channelSelection(TransferItem::StereoMode mode) {
    switch (mode) {
    case TransferItem::StereoMode::left: return AudioChannelSelection::left;
    case TransferItem::StereoMode::right: return AudioChannelSelection::right;
    case TransferItem::StereoMode::mix: break;
    }
    return AudioChannelSelection::mix;
}

} // namespace

void AppModel::convertSelectedToDigiPRO() {
    if (configurationLocked()) {
        return;
    }
    std::vector<TransferItem> selected = selectedItems();
    const std::optional<DigiPROConversionPlan> plan = DigiPROConversionPlan::make(selected, samplePosition());
    // No plan means the selection held nothing convertible. A plan with a warning also refuses the
    // whole conversion before any work is queued.
    if (!plan) {
        raiseAlert("Select one or more WAV or AIFF items to convert to DigiPRO.");
        return;
    }
    if (plan->warning) {
        raiseAlert(*plan->warning);
        return;
    }
    // The new generation travels with the result to postResultToModel, tagged
    // Operation::converting.
    const std::uint64_t conversionGeneration = ++conversionGeneration_;
    isConverting.set(true);
    overallProgress.set(0);
    statusText.set("Creating DigiPRO\u2026");
    // The selection is moved into the task by value, so list edits on the main thread while it
    // runs do not reach the worker.
    conversionQueue_->async([weak = weak_from_this(), main = environment_.mainQueue, sources = std::move(selected),
                             first = plan->startingPosition, last = plan->endingPosition, conversionGeneration] {
        std::vector<TransferItem> created;
        std::optional<std::string> failure;
        try {
            // Positions run consecutively from first: with first 5 and three sources, the items
            // get 5, 6 and 7. A throw on any source leaves failure set, so the result closure adds
            // none of the items already made.
            for (std::size_t index = 0; index < sources.size(); ++index) {
                created.push_back(makeDigiPROFileItem(sources[index], first + static_cast<std::int64_t>(index)));
            }
        } catch (const std::exception& error) {
            failure = error.what();
        }
        postResultToModel(weak, main, Operation::converting, conversionGeneration,
                          [created = std::move(created), failure, first, last](AppModel& model) {
                              model.isConverting.set(false);
                              if (failure) {
                                  model.statusText.set("DigiPRO creation failed");
                                  model.raiseAlert(*failure);
                                  return;
                              }
                              const std::size_t count = created.size();
                              addCreatedItems(model, created);
                              // With first 5, last 7 and three items, this reads "Created 3
                              // DigiPRO files for positions 5–7". last comes from the plan, not
                              // from first plus count.
                              model.statusText.set(
                                  count == 1 ? "Created DigiPRO file for position " + std::to_string(first) +
                                                   " \u2014 press Send to transfer"
                                             : "Created " + std::to_string(count) + " DigiPRO files for positions " +
                                                   std::to_string(first) + "\u2013" + std::to_string(last) +
                                                   " \u2014 press Send to transfer");
                          });
    });
}

TransferItem AppModel::makeDigiPROFileItem(const TransferItem& source, std::int64_t position) {
    if (!source.audioSample) {
        throw AppModelError::missingAudioPayload(source.displayName);
    }
    // forceOff drops any loop. Other modes take the sample's own loop, which may itself be none.
    const std::optional<AudioLoop> loop =
        source.loopMode == TransferItem::LoopMode::forceOff ? std::nullopt : source.audioSample->loop();
    const AudioSample::Channel samples =
        digiPROCycle(source.audioSample->mono(channelSelection(source.stereoMode)), loop, source.displayName);
    const SPS1UWFileName name = SPS1UWFileName::normalizing(source.displayName, FileName::Separators::slash);
    // The encoder gets the position clamped to -1..64, so 70 becomes 64 and -5 becomes -1. The
    // detail text below keeps the unclamped number.
    Bytes message = DigiPROEncoder::encode(std::span<const std::int32_t>(samples),
                                           static_cast<int>(std::clamp<std::int64_t>(position, -1, 64)), name);
    std::string detail = "DigiPRO waveform for Monomachine position " + std::to_string(position) + ", rendered from " +
                         std::to_string(samples.size()) +
                         " samples with the recovered Q7 FFT, spectral remap, coefficient table, and truncation rules.";
    return createdSysExItem(createdStem(source) + "-DigiPRO.syx", std::move(message),
                            TransferItem::Device::monomachine, std::move(detail));
}

void AppModel::convertSelectedToSDS() {
    if (configurationLocked()) {
        return;
    }
    // Exactly one item is taken. Without a selected item, or when it has no audio sample, the
    // conversion is refused.
    const TransferItem* selected = selectedItem();
    if (!selected || !selected->audioSample) {
        raiseAlert("Select one WAV or AIFF item to convert to SDS.");
        return;
    }
    // The clamp runs before the narrowing cast, so 20000 becomes 16383 and -3 becomes 0 rather
    // than wrapping.
    const auto position = static_cast<std::uint16_t>(std::clamp<std::int64_t>(samplePosition(), 0, 16383));
    // Options are read from the preferences now, on the main thread, and copied into the task.
    // Later preference changes do not alter this file.
    const SendOptions options = SendOptions::from(preferences());

    const std::uint64_t conversionGeneration = ++conversionGeneration_;
    isConverting.set(true);
    overallProgress.set(0);
    statusText.set("Creating SDS\u2026");
    conversionQueue_->async([weak = weak_from_this(), main = environment_.mainQueue,
                             source = *selected, position, options, conversionGeneration] {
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
                              // created holds a value whenever failure is unset, because
                              // makeSDSFileItem either returns or throws.
                              addCreatedItems(model, {*created});
                              model.statusText.set("Created SDS SysEx");
                          });
    });
}

TransferItem AppModel::makeSDSFileItem(const TransferItem& source, std::uint16_t position,
                                       const SendOptions& options) {
    // The transfer is prepared in open-loop mode and then rendered to file bytes. The detail notes
    // that Send applies the Handshake setting at send time.
    Bytes file = encodeSDSFile(prepareSDSTransfer(source, position, options, SDSTransferMode::openLoop));
    std::string detail = std::string(options.useExtendedSDS ? "Extended SDS" : "SDS") + " SysEx for sample position " +
                         std::to_string(position) + "; Send uses the current Handshake setting.";
    // The item is tagged Machinedrum only when the options send the SPS1UW name. Otherwise its
    // device is left unknown.
    return createdSysExItem(createdStem(source) + "-SDS.syx", std::move(file),
                            options.sendSPS1UWName ? TransferItem::Device::machinedrum : TransferItem::Device::unknown,
                            std::move(detail));
}

} // namespace q7
