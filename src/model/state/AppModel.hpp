#pragma once

#include "core/digipro/DigiPRODecodingError.hpp"
#include "core/mds/MDSTransfer.hpp"
#include "core/project/Q7ProjectCodec.hpp"
#include "core/turbo/TurboNegotiation.hpp"
#include "midi/capture/MIDITracingTransport.hpp"
#include "midi/transport/MIDIEndpoint.hpp"
#include "midi/transport/MIDITransporting.hpp"
#include "model/diagnostics/DiagnosticCaptureState.hpp"
#include "model/library/ExportPlan.hpp"
#include "model/library/FileNameCollator.hpp"
#include "model/library/ImportBatch.hpp"
#include "model/library/PersistedOpenItem.hpp"
#include "model/receive/ReceiveState.hpp"
#include "model/send/CancellationFlag.hpp"
#include "model/send/AudioSDSPreparation.hpp"
#include "model/send/DigiPROConversionPlan.hpp"
#include "model/send/RawSysExProgressClock.hpp"
#include "model/send/SendOptions.hpp"
#include "model/send/SendSessionState.hpp"
#include "model/send/TransferPlan.hpp"
#include "model/state/AppModelEnvironment.hpp"
#include "model/state/AppPreferences.hpp"
#include "model/state/ItemPresentationCache.hpp"
#include "model/state/Published.hpp"
#include "model/state/TransferItem.hpp"
#include "platform/UUID.hpp"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace q7 {

enum class FileSortDirection { ascending, descending };

// The one application model: all user-visible state in published properties,
// the working state of every operation, the transport and the work queues.
// Confined to the main queue: every member is used there only. Work on the
// model's queues holds it weakly and posts results back, where they are
// applied only under the acceptance rule (deliverResult).
class AppModel final : public std::enable_shared_from_this<AppModel> {
    struct Passkey {};

public:
    struct Parameters {
        // A base transport to use instead of choosing one.
        std::shared_ptr<MIDITransporting> transport{};
        double turboResponseTimeout = 3.0;
        double turboDetectionTimeout = 0.5;
        std::optional<double> monomachineRepairTimeout{};
        std::optional<std::int64_t> monomachineRepairMaximumAttempts = 8;
        double monomachineRepairInterRequestDelay = 0.08;
        bool automaticallyDetectTurbo = true;
        bool offlineHealthCheck = false;
    };

    // The operations whose results come back from the work queues.
    enum class Operation { importing, exporting, converting, sending, receiving };

    // Builds the model and runs its start-up on the main queue's thread.
    static std::shared_ptr<AppModel> create(AppModelEnvironment environment, Parameters parameters);
    AppModel(Passkey, AppModelEnvironment environment, const Parameters& parameters);
    ~AppModel();
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // ---- Published state (the views read these and redraw on change) ----
    AppModelObservation observation;
    Published<std::vector<TransferItem>> items{observation, AppModelProperty::items};
    Published<std::optional<FileSortDirection>> fileSortDirection{observation, AppModelProperty::fileSortDirection};
    Published<std::set<UUID>> selection{observation, AppModelProperty::selection};
    Published<MIDIEndpointSnapshot> endpoints{observation, AppModelProperty::endpoints};
    Published<AppPreferences> preferences{observation, AppModelProperty::preferences};
    // Clamped to 0...16383 on every assignment; never stored.
    Published<std::int64_t> samplePosition{observation, AppModelProperty::samplePosition, 0};
    Published<bool> isSending{observation, AppModelProperty::isSending, false};
    Published<bool> isReceiving{observation, AppModelProperty::isReceiving, false};
    Published<bool> isFinishingReceive{observation, AppModelProperty::isFinishingReceive, false};
    Published<bool> isImporting{observation, AppModelProperty::isImporting, false};
    Published<double> importProgress{observation, AppModelProperty::importProgress, 0};
    Published<bool> isExporting{observation, AppModelProperty::isExporting, false};
    Published<bool> isConverting{observation, AppModelProperty::isConverting, false};
    Published<std::int64_t> receivedByteCount{observation, AppModelProperty::receivedByteCount, 0};
    Published<double> overallProgress{observation, AppModelProperty::overallProgress, 0};
    Published<std::optional<double>> transferRateBytesPerSecond{observation,
                                                                AppModelProperty::transferRateBytesPerSecond};
    Published<std::optional<double>> estimatedSendTimeRemaining{observation,
                                                                AppModelProperty::estimatedSendTimeRemaining};
    Published<bool> receiveProgressIsDeterminate{observation, AppModelProperty::receiveProgressIsDeterminate, false};
    Published<std::string> statusText{observation, AppModelProperty::statusText, "Ready"};
    Published<std::string> turboStatus{observation, AppModelProperty::turboStatus, "1x"};
    Published<std::string> diagnosticCaptureStatus{observation, AppModelProperty::diagnosticCaptureStatus, "Off"};
    Published<std::optional<TransferPlan>> frozenTransferPlan{observation, AppModelProperty::frozenTransferPlan};
    Published<std::optional<std::string>> alertMessage{observation, AppModelProperty::alertMessage};

    // True while anything runs that a configuration change would disturb.
    bool configurationLocked() const;

    // ---- Quit guard ----
    // True when the application may end now: refused while an operation runs,
    // and asked of the user when unsaved items would be lost. Before a true
    // decision the settings changes not written yet are written; when they
    // cannot be, the user is told that they are lost.
    // The decision comes through decision, at once or once the user answered.
    void shouldTerminateAfterUserConfirmation(std::function<void(bool)> decision);

    // ---- Alerts ----
    // Shows text as the pending alert; the serial lets the operation that
    // raised it clear it later without clearing someone else's.
    std::uint64_t raiseAlert(std::string text);
    // Clears the alert only when it is still the one raised with serial;
    // true when it did.
    bool clearAlertRaisedBy(std::uint64_t serial);
    // Shows text until the user dismisses it: a problem found at start or with
    // the settings file, or dropped files refused before their import began,
    // which no later alert replaces or clears. The alert shows such texts
    // first, in the order raised, then the latest operation's alert, a blank
    // line between each.
    void raiseStandingAlert(std::string text);
    // The user dismissed the alert ("OK").
    void dismissAlert();

    // ---- Settings storage ----
    // The alert of settings that cannot be saved, for the store's file (when it
    // has one) and the store's sentence of the failure.
    static std::string settingsNotSavedMessage(const std::optional<std::filesystem::path>& file,
                                               std::string_view reason);
    // The alert of a damaged settings file moved to movedTo.
    static std::string settingsResetMessage(const std::filesystem::path& movedTo);
    // The alert of a settings file that could not be read and was left as it is.
    static std::string settingsUnreadableMessage(std::string_view reason);
    // The text of the quit's alert when settings changes could not be saved.
    static std::string settingsLostMessage(const std::optional<std::filesystem::path>& file, std::string_view reason);

    // ---- Start-up facts ----
    const std::shared_ptr<MIDITransporting>& transport() const noexcept { return transport_; }
    const std::shared_ptr<MIDITracingTransport>& tracingTransport() const noexcept { return tracingTransport_; }
    UserDefaults& preferencesStore() const noexcept { return *preferencesStore_; }
    const std::shared_ptr<DispatchQueue>& mainQueue() const noexcept { return environment_.mainQueue; }
    const std::shared_ptr<MonotonicClock>& clock() const noexcept { return environment_.clock; }
    double turboResponseTimeout() const noexcept { return turboResponseTimeout_; }
    double turboDetectionTimeout() const noexcept { return turboDetectionTimeout_; }
    std::optional<double> backupRepairTimeoutOverride() const noexcept { return backupRepairTimeoutOverride_; }
    std::optional<std::int64_t> backupRepairMaximumAttempts() const noexcept { return backupRepairMaximumAttempts_; }
    double backupRepairInterRequestDelay() const noexcept { return backupRepairInterRequestDelay_; }
    bool automaticallyDetectTurbo() const noexcept { return automaticallyDetectTurbo_; }
    bool allowsUnsolicitedTurboSync() const noexcept { return allowsUnsolicitedTurboSync_; }
    std::int64_t receiveSequence() const noexcept { return receiveSequence_; }

    // ---- Work queues and background results ----
    DispatchQueue& sendQueue() const noexcept { return *sendQueue_; }
    DispatchQueue& importQueue() const noexcept { return *importQueue_; }
    DispatchQueue& exportQueue() const noexcept { return *exportQueue_; }
    DispatchQueue& conversionQueue() const noexcept { return *conversionQueue_; }
    // The generation counter of an operation; starting or cancelling it adds one.
    std::uint64_t& generation(Operation operation) noexcept;
    bool isBusy(Operation operation) const noexcept;
    // Posts apply to the main queue. It runs only if the model still exists,
    // the operation is still busy, its generation is still generation and,
    // when given, stillActive (the driver or session that reported is still
    // the active one) holds; otherwise the result is dropped unchanged.
    void deliverResult(Operation operation, std::uint64_t generation, std::function<void(AppModel&)> apply,
                       std::function<bool(const AppModel&)> stillActive = {});

    // ---- Routing ----
    // Takes in a new endpoint list: clears vanished selections, stops a
    // transfer that used them, selects the stored endpoints.
    void handleEndpointSnapshot(const MIDIEndpointSnapshot& snapshot);
    // Selects the stored input and output on the transport.
    void applyEndpointSelection(bool allowWhileLocked);
    // The status sentence for vanished endpoints; "Ready" when none vanished.
    static std::string missingMIDISelectionStatus(bool inputRemoved, bool outputRemoved, bool interruptedTransfer);
    // Sending, receiving or a Turbo negotiation waiting: no route change now.
    bool routingLocked() const;
    const std::optional<std::string>& interruptedRouteStatus() const noexcept { return interruptedRouteStatus_; }

    // ---- Turbo ----
    const TurboNegotiation::State& turboState() const noexcept { return turboState_; }
    bool isTurboDetecting() const noexcept { return isTurboDetecting_; }
    bool turboTransportOverrideApplied() const noexcept { return turboTransportOverrideApplied_; }
    // The Turbo button: negotiates a speed with a TM-1 on the selected route.
    void negotiateTurbo();
    // The Turbo limit picker of the settings.
    void setTurboLimitFromUser(AppPreferences::TurboLimit limit);
    // Before a send: puts the output at the active Turbo speed again. False:
    // do not send (the texts say why).
    bool ensureTurboTransportForSend();
    // For every complete incoming message; true when it was a Turbo frame,
    // which is then consumed.
    bool handleTurboFrame(const Bytes& message);
    // Returns the output to the speed it had before Turbo; false when it could not.
    bool restoreTurboTransport();
    // Stores the reducer's new state and performs its effects.
    void applyTurboTransition(const TurboNegotiation::Transition& transition);
    // Adopts a speed the TM-1 reported; source names who asked ("unsolicited",
    // "automaticQuery").
    void synchronizeDetectedTurbo(TurboSpeed speed, const std::string& source);
    static std::optional<TurboSpeed> turboSpeed(AppPreferences::TurboLimit limit) noexcept;
    // "1x", "3.3x", ...
    static std::string turboStatusFor(TurboSpeed speed);
    // "Normal MIDI active at 1x", "Turbo active at 6.7x".
    static std::string turboActivationStatus(TurboSpeed speed);

    // ---- Items ----
    // The Elektron device a list of complete messages is meant for.
    static TransferItem::Device device(std::span<const Bytes> messages);

    // ---- Item presentation and selection ----
    // Derived from items, selection and samplePosition; each is computed once
    // per change of what it reads. Items are taken in list order. References
    // and pointers stay valid until items or selection are assigned again.
    const std::vector<TransferItem>& selectedItems() const;
    // The selected item when exactly one identifier is selected.
    const TransferItem* selectedItem() const;
    // The first selected item when every selected item is audio.
    const TransferItem* selectedAudioSettingsItem() const;
    bool canConvertSelectionToDigiPRO() const;
    const std::string& digiPROConversionHelp() const;
    const std::string& fileInfoText() const;
    const std::vector<TransferItem::ListPresentation>& listItems() const;
    const std::vector<UUID>& itemIDs() const;
    std::int64_t totalMessageCount() const;
    std::int64_t totalByteCount() const;
    std::optional<std::filesystem::path> fileURL(const UUID& forItemID) const;
    // The position in items of the first item with this identifier (a map lookup).
    std::optional<std::size_t> itemIndex(const UUID& id) const;
    // The DigiPRO conversion plan of the selection at the sample position.
    const std::optional<DigiPROConversionPlan>& selectionConversionPlan() const;
    // Changes the item at index in place (never its identifier) and notifies
    // as an assignment of items does. The list presentation then builds that
    // one row again instead of all of them, and changedItemIndex() names it
    // to the observers: a progress tick redraws one row of a long list.
    void modifyItem(std::size_t index, const std::function<void(TransferItem&)>& change);
    // During a notification of items: the one item that changed in place, or
    // none when the list may have changed anywhere.
    std::optional<std::size_t> changedItemIndex() const noexcept { return changedItemIndex_; }

    // ---- Transfer plan ----
    // What Send would do with the selection now; none when nothing is
    // selected. Rebuilt only when items, selection, samplePosition,
    // preferences, endpoints or turboStatus change.
    const std::optional<TransferPlan>& liveTransferPlan() const;

    // ---- Diagnostic capture ----
    // Starts a capture after the questions (confirmation, folder, route), or
    // stops the running one. Outcomes show in the model's texts.
    void toggleDiagnosticCapture();
    // Records an event into the running capture; nothing while none runs.
    // Any thread. A failed write raises one alert per capture.
    void recordDiagnostic(std::string_view name, const MIDIDiagnosticFields& fields = {});

    // ---- Library: import ----
    // Imports files chosen by the user, dropped, opened from the file manager
    // or given on the command line. Refused during a save; queued behind a
    // running import. afterApplying runs right after the batch is applied.
    void importFromUser(std::vector<std::filesystem::path> urls, std::function<void()> afterApplying = {});
    // Starts preparing a batch on the import queue.
    void startImport(PendingImportBatch batch);
    // Drops the running batch and every queued one.
    void cancelImport();
    // Merges a prepared batch into the list and reports it.
    void applyPreparedImport(PreparedImport prepared);
    // The completion of a batch: applies it, runs its follow-up, starts the next.
    void finishImport(PreparedImport prepared, const std::function<void()>& afterApplying);
    const std::deque<PendingImportBatch>& pendingImportBatches() const noexcept { return import_.pendingBatches; }

    // The import's work on the import queue; no model state. A set
    // cancellation flag stops the preparation at the next file.
    static PreparedImport prepareImport(const std::vector<std::filesystem::path>& urls,
                                        const ImportProgress& progress = {},
                                        const CancellationFlag* cancellation = nullptr);
    // The items of one file list; throws the file-list codec's error.
    static PreparedImport prepareProject(ByteSpan data, const std::filesystem::path& url, std::int64_t maximumItems,
                                         std::int64_t maximumRetainedBytes);
    // An item of kind sysEx, wav or aiff; throws the parser's or decoder's error.
    static TransferItem makeTransferItem(const std::filesystem::path& url, std::shared_ptr<const Bytes> data,
                                         TransferItem::Kind kind);
    // The bytes of a regular file, never more than maximumBytes + 1 read;
    // throws AppModelError or a std::system_error with errno.
    static Bytes readBoundedRegularFile(const std::filesystem::path& url, std::int64_t maximumBytes);
    // The kind the file's extension declares.
    static TransferItem::Kind kind(const std::filesystem::path& url);
    // What the bytes are (never unknown); throws the reason they are none.
    static TransferItem::Kind contentKind(ByteSpan data, TransferItem::Kind declaredKind);
    // The alert text of a batch with failures.
    static std::string batchFailureMessage(std::string_view action, const std::vector<std::string>& failures,
                                           std::int64_t successCount);
    static constexpr std::int64_t maximumImportedItemCount = Q7ProjectCodec::Limits::defaults.maximumRows;

    // ---- Library: file-name sort ----
    // The "File" column header: none -> ascending -> descending -> ascending.
    void toggleFileNameSort();
    // Re-sorts the list by name when a direction is set; a transfer clears it.
    void applyFileNameSort();

    // ---- Library: open-file records ----
    // Re-imports the items that were open at the last exit.
    void restoreOpenFiles();
    // Writes or removes the records of the open files.
    void persistOpenFiles();
    // Puts the remembered names and modes back on the restored items.
    void reapplyOpenFileRecords(const std::vector<PersistedOpenItem>& records);

    // ---- Library: edits ----
    // The one rule for every name a user types or the program restores:
    // trimmed, checked, the reference's extension kept. Throws
    // AppModelError::invalidItemName with the sentence.
    static std::string normalizedDisplayName(std::string_view name, std::string_view reference);
    // Checks a save name against the extensions of its item's kind.
    static void validateExportName(std::string_view name, TransferItem::Kind kind);
    // Removes the selected items, asking first when unsaved ones would be lost.
    void removeSelected();
    // Removes the selected items without asking; false while busy.
    bool removeSelectedAllowingUnsavedDataLoss();
    // Removes these items without asking; false while busy.
    bool removeItemsAllowingUnsavedDataLoss(std::set<UUID> ids);
    // Gives an item a new display name; false when refused.
    bool renameItem(const UUID& id, std::string_view name);
    // Drag reordering: the items at sources (list positions) move, in their
    // list order, to stand before the item now at destination (the list's
    // size for the end). The order becomes a custom one (no name sort) and
    // the open-file records follow it. Refused while configuration is locked
    // or a receive is finishing.
    void moveItems(const std::vector<std::size_t>& sources, std::size_t destination);
    // Sets the loop or channel mode of the selected audio items.
    void updateSelectedLoopMode(TransferItem::LoopMode mode);
    void updateSelectedStereoMode(TransferItem::StereoMode mode);

    // ---- Library: saving selected items ----
    // Asks where to save the selection: a file for one item, a folder for
    // several, the file-list save when nothing is selected. The answer saves
    // the items selected when the panel opened.
    void presentSavePanel();
    // Plans the save of the selection to destination and starts it on the
    // export queue.
    void exportSelectedFromUser(const std::filesystem::path& destination);
    // The same for the items asked about (one: destination is the file; more:
    // the folder). Those no longer in the list are left out and named.
    void exportItemsFromUser(const std::vector<TransferItem>& asked, const std::filesystem::path& destination);
    // Throws AppModelError (nothing selected, a name the rules refuse).
    ExportPlan makeExportPlan(const std::filesystem::path& destination) const;
    static ExportPlan makeExportPlan(const std::vector<TransferItem>& items, bool intoFolder,
                                     const std::filesystem::path& destination);
    // The save's work on the export queue: one file written atomically, or a
    // batch staged in a private folder and moved into place without ever
    // replacing a file, undone when a move fails. No model state.
    static void executeExport(const ExportPlan& plan, const ExportCommitHook& beforeCommittingEntry = {});
    // Points the saved items at their new files.
    void commitExport(const ExportPlan& plan);
    static std::string exportSuccessMessage(const ExportPlan& plan);

    // ---- Library: file-list save and load panel ----
    // Asks for files to import.
    void presentLoadPanel();
    // Saves the whole list as a file list in the legacy format.
    void presentSaveProjectPanel();
    // The save of a file list taken when the panel opened, once its destination is chosen.
    void saveProject(Q7Project project, const std::filesystem::path& destination);

    // ---- Library: DigiPRO and SDS file creation ----
    // Makes one DigiPRO waveform item of each selected audio item, at
    // consecutive positions from the sample position.
    void convertSelectedToDigiPRO();
    // The new item made of an audio item's waveform at position; throws
    // AppModelError (no decoded audio, a loop outside the channel) and the
    // encoder's DigiPROEncodingError.
    static TransferItem makeDigiPROFileItem(const TransferItem& source, std::int64_t position);
    // Makes one SDS SysEx file item of the one selected audio item, as an
    // open-loop send at the sample position would transmit it.
    void convertSelectedToSDS();
    // The new item made of an audio item's SDS dump at position; throws what
    // the preparation and the rendering throw.
    static TransferItem makeSDSFileItem(const TransferItem& source, std::uint16_t position,
                                        const SendOptions& options);
    // ---- Send ----
    // The alert of a command refused while the configuration is locked.
    static constexpr std::string_view configurationUnavailableMessage =
        "Configuration is unavailable during an active transfer, import, save, or Turbo negotiation.";
    // The drivers of the SDS dump and the MDS machine in flight; the receive
    // routing hands them the device's replies. None while nothing is in flight.
    const std::shared_ptr<SDSSenderDriver>& activeSDSSender() const noexcept { return send_.activeSDSSender; }
    const std::shared_ptr<MDSSenderDriver>& activeMDSSender() const noexcept { return send_.activeMDSSender; }
    // The session that runs now, or the counters and position of the last one.
    const SendSessionState& sendSession() const noexcept { return send_; }
    std::uint64_t sendGeneration() const noexcept { return sendGeneration_; }
    // The Send command: freezes the plan of the selection and sends its items
    // one by one. Refused while another operation runs.
    void sendSelected();
    // The Stop command (true) and the routing's stop for a vanished endpoint
    // (false). The session ends when the running stage sees the stop.
    void stopSending(bool notifyMDSReceiver);
    // The summary sentence of a completed session.
    std::string successfulSendStatus() const;
    // Wire bytes per progress unit of each item, in plan order. Throws
    // AppModelError::progressPlanMismatch when items and plan disagree, and
    // the audio envelope's errors.
    static TransferProgressPlan makeSendProgressPlan(const TransferPlan& transferPlan,
                                                     std::span<const TransferItem> orderedItems,
                                                     const SendOptions& options);
    // True for a cancel that this computer asked for.
    static bool isLocalCancellation(const SDSSenderDriverError& error);

    // ---- Transfers ----
    void handleIncoming(const Bytes& message);
    void handleTransportIssue(const MIDITransportIssue& issue);
    void stopReceiving();
    void resetTurboForRouteChange();
    void detectExistingTurboIfPossible();

    // ---- Receive ----
    // The Receive/Stop command.
    void toggleReceiving();
    void startReceiving();
    const ReceiveState& receiveState() const noexcept { return receive_; }
    std::uint64_t receiveGeneration() const noexcept { return receiveGeneration_; }
    // The receive path proper: the DigiPRO rejoining, the raw capture and the SDS session.
    void handleReceived(const Bytes& message);
    void handleReceiveCompletion(const SDSReceiveCompletion& completion);
    void recordDigiPROFramedFragmentTransition(const DigiPROFramedFragmentAssembler::Transition& transition);
    void finishReceivingAfterDrain(const MIDIReceiveDrainResult& result, std::uint64_t generation);
    // Appends a failure sentence unless an equal one is already there.
    void appendReceiveFailure(const std::string& sentence);
    // A message for a running send (an MDS frame, an SDS handshake reply);
    // true when a sender took it.
    bool routeToActiveSender(const Bytes& message);

    // ---- Receive: finalisation and received items ----
    void finalizeReceiving(std::uint64_t generation);
    // An audio item holds its encoded file and the sample that file decodes to.
    TransferItem makeReceivedItem(const SDSReceiveCompletion& completion) const;
    // Takes a completed sample's own messages out of the raw capture.
    void claimReceiveMessages(const std::vector<Bytes>& messages);
    std::string uniqueReceivedDisplayName(const std::string& baseName, const std::string& fileExtension) const;
    static std::optional<std::string> receivedHardwareName(const std::optional<SDSSampleNameMessage>& sampleName,
                                                           const std::optional<SPS1UWFileNameMessage>& sps1UWName);
    static std::optional<std::string> sanitizedReceivedName(std::string_view name);
    // Makes the DigiPRO items; returns the other messages in their order.
    std::vector<Bytes> materializeReceivedDigiPROItems(const std::vector<Bytes>& messages);
    struct DigiPROIdentity {
        std::optional<int> position;
        std::optional<std::string> name;
    };
    static DigiPROIdentity receivedDigiPROIdentity(ByteSpan message);
    static std::string digiPROReceiveFailure(ByteSpan message, const DigiPRODecodingError& error);
    void validatePendingDigiPROMessagesBeforeCancellation();
    // Withdraws the drain-time failure sentences (and their alerts) of waveforms
    // that no message of the final list still leaves incomplete or invalid.
    void withdrawOutdatedDigiPROFailures(const std::vector<Bytes>& messages);
    static std::string describeTransferFailure(const SDSTransferFailure& failure);

    // ---- Receive: backup repair ----
    bool beginBackupRepairIfNeeded(std::uint64_t generation);
    void requestCurrentBackupRepairTarget();
    double backupRepairResponseTimeout(const ElektronBackupRecordKey& key) const;
    bool handleBackupRepairResponse(const Bytes& message);
    void retryCurrentBackupRepairTarget(const std::string& reason);
    void scheduleNextBackupRepairRequest();
    void finishBackupRepair();
    void failBackupRepair(const std::string& message);
    void cancelBackupRepair(const std::string& reason);

private:
    // Diagnostic capture.
    MIDIDiagnosticFields diagnosticSessionMetadata() const;
    // The route form's answers as metadata; none (with the alert) when a field is empty.
    std::optional<MIDIDiagnosticFields> diagnosticRouteMetadata(const DiagnosticCapturePrompts::RouteAnswers& answers);
    void beginDiagnosticCapture(const std::filesystem::path& folder, const MIDIDiagnosticFields& route);
    void startDiagnosticCapture();
    void stopDiagnosticCapture();
    void diagnosticWriteFailed(std::uint64_t captureSerial, std::string text);

    void start();
    void chooseTransport(const Parameters& parameters);
    void installTransportCallbacks();
    void preferencesDidChange(const AppPreferences& previous);
    void samplePositionDidChange();
    // Send session.
    void processNextSendItem(std::uint64_t generation);
    void advanceSendSession(std::uint64_t generation);
    void failSendItem(const UUID& id, const std::string& message);
    void cancelCurrentSendItem(const UUID& id);
    void finishSendSession(const std::string& status, bool completed);
    void completeSendItemProgress(std::int64_t itemNumber, const UUID& itemID, std::uint64_t generation);
    void publishSendProgress(const TransferProgressPlan::Snapshot& snapshot, const UUID& itemID, bool itemCompleted);
    // Generation is the running session's and the session still runs.
    bool isCurrentSend(std::uint64_t generation) const;
    // The live position of a sent item; a map lookup.
    std::optional<std::size_t> sendItemIndex(const UUID& id);
    // Seconds of the model's monotonic clock.
    double uptime() const;
    // The speed of the output while the Turbo state is active, else x1.
    TurboSpeed sendTurboSpeed() const;
    // A serial queue for one transfer driver, on the model's clock.
    std::shared_ptr<DispatchQueue> makeDriverQueue(std::string_view suffix) const;
    // Raw SysEx.
    void startRawSysExSend(const TransferItem& item, std::uint64_t generation);
    void applyRawSysExStart(const UUID& itemID, std::int64_t itemNumber, std::uint64_t generation,
                            const std::shared_ptr<CancellationFlag>& cancellation,
                            std::shared_ptr<RawSysExProgressClock> clock, const MIDIDiagnosticFields& fields);
    void applyRawSysExCompletion(const UUID& itemID, std::uint64_t generation,
                                 const std::shared_ptr<CancellationFlag>& cancellation, double elapsedSeconds,
                                 double estimatedDuration, std::int64_t totalWireBytes);
    void applyRawSysExFailure(const UUID& itemID, std::uint64_t generation,
                              const std::shared_ptr<CancellationFlag>& cancellation, bool cancelled,
                              const std::string& description);
    void scheduleRawSysExProgress(std::shared_ptr<RawSysExProgressClock> clock, const UUID& itemID,
                                  std::int64_t itemNumber, std::uint64_t generation,
                                  std::shared_ptr<CancellationFlag> cancellation);
    // SDS files and audio.
    void prepareAndStartAudioSend(const TransferItem& item, std::uint64_t generation);
    void startRecognizedSDSFileSend(const TransferItem& item, std::uint64_t generation);
    void startPreparedSDSTransfers(std::shared_ptr<const std::vector<PreparedSDSTransfer>> transfers, const UUID& itemID,
                                   std::int64_t itemNumber, std::uint64_t generation,
                                   std::shared_ptr<CancellationFlag> cancellation, bool updatesSamplePosition,
                                   std::size_t transferIndex);
    void handleSDSCompletion(const SDSSenderDriverResult& result,
                             std::shared_ptr<const std::vector<PreparedSDSTransfer>> transfers, const UUID& itemID,
                             std::int64_t itemNumber, std::uint64_t generation,
                             std::shared_ptr<CancellationFlag> cancellation, bool updatesSamplePosition,
                             std::size_t transferIndex);
    void continueAfterSDSDeviceSettle(std::uint64_t generation, std::shared_ptr<CancellationFlag> cancellation,
                                      const std::string& context, std::function<void(AppModel&)> continuation);
    void advanceSendSessionAfterSDS(std::uint64_t generation, std::shared_ptr<CancellationFlag> cancellation);
    // MDS machines.
    void startMDSFileSend(const TransferItem& item, std::uint64_t generation);
    void startMDSTransfer(std::shared_ptr<const std::vector<MDSTransfer>> machines, std::size_t unitNumber,
                          const TransferItem& item, std::int64_t itemNumber, std::uint64_t generation);
    void handleMDSCompletion(const MDSInstallationResult& result,
                             std::shared_ptr<const std::vector<MDSTransfer>> machines, std::size_t unitNumber,
                             const TransferItem& item, std::int64_t itemNumber, std::uint64_t generation);

    // Alerts: publishes the standing texts and the operation's alert as one.
    void showAlerts();
    // Settings storage: tells the user what the store found at start, and
    // listens for its later write failures.
    void watchSettingsStorage();
    void settingsWriteFailed(const std::string& reason);

    // Quit guard: whether the quit still stands after a question, for the
    // unsaved items asked about; otherwise it is refused or asked about anew.
    bool quitStillGranted(const std::set<UUID>& asked, const std::function<void(bool)>& decision);
    // Grants the quit once the settings are written, or once the user has
    // heard that they could not be.
    void terminateSavingSettings(const std::set<UUID>& asked, std::function<void(bool)> decision);

    // Turbo.
    void applyTurboInput(const TurboNegotiation::Input& input);
    void performTurboEffect(const TurboNegotiation::Effect& effect);
    void armTurboResponseTimeout();
    void setTurboTextsForState();
    void endTurboDetection();
    void restoreTurboStatusAfterDetection(const std::optional<std::string>& replaced);
    // Sets the output's maximum SysEx speed to speed's nominal rate; the
    // transport's error text when that fails.
    std::optional<std::string> applyTurboSpeedToOutput(TurboSpeed speed);

    AppModelEnvironment environment_;
    mutable ItemPresentationCache presentation_;
    // modifyItem's index until the first observer takes it for the notification.
    std::optional<std::size_t> pendingChangedItemIndex_;
    std::optional<std::size_t> changedItemIndex_;
    DiagnosticCaptureState diagnosticCapture_;
    // Alive while the questions before a capture are open: the open question's
    // completion holds what this points at, so questions that go away without
    // an answer end the wait too. Main thread.
    std::weak_ptr<const void> diagnosticQuestions_;
    std::shared_ptr<UserDefaults> preferencesStore_;
    std::shared_ptr<MIDITransporting> transport_;
    std::shared_ptr<MIDITracingTransport> tracingTransport_;
    std::optional<std::string> pendingAlert_;
    std::uint64_t alertSerial_ = 0;
    std::vector<std::string> standingAlerts_;
    std::optional<std::string> operationAlert_;
    // One alert per run says that settings cannot be saved.
    bool settingsNotSavedAlerted_ = false;
    bool offlineHealthCheck_ = false;

    std::shared_ptr<DispatchQueue> sendQueue_;
    std::shared_ptr<DispatchQueue> importQueue_;
    std::shared_ptr<DispatchQueue> exportQueue_;
    std::shared_ptr<DispatchQueue> conversionQueue_;

    // Library operations.
    ImportState import_;
    std::unique_ptr<FileNameCollator> fileNameCollator_;
    std::uint64_t importGeneration_ = 0;
    std::uint64_t exportGeneration_ = 0;
    std::uint64_t conversionGeneration_ = 0;

    // Send.
    std::shared_ptr<CancellationFlag> sendCancellation_ = std::make_shared<CancellationFlag>();
    std::uint64_t sendGeneration_ = 0;
    SendSessionState send_;

    // Receive.
    ReceiveState receive_;
    std::uint64_t receiveGeneration_ = 0;
    std::int64_t receiveSequence_ = 1;

    // Backup repair settings.
    std::optional<double> backupRepairTimeoutOverride_;
    std::optional<std::int64_t> backupRepairMaximumAttempts_;
    double backupRepairInterRequestDelay_ = 0;

    // Routing.
    std::optional<std::string> interruptedRouteStatus_;
    bool isRevertingEndpointPreferences_ = false;
    bool isApplyingEndpointInvalidation_ = false;

    // Turbo.
    TurboNegotiation::State turboState_;
    double turboResponseTimeout_ = 0;
    double turboDetectionTimeout_ = 0;
    bool automaticallyDetectTurbo_ = false;
    bool allowsUnsolicitedTurboSync_ = false;
    std::uint64_t turboTimeoutGeneration_ = 0;
    std::uint64_t turboDetectionGeneration_ = 0;
    bool isTurboDetecting_ = false;
    bool turboTransportOverrideApplied_ = false;
};

} // namespace q7
