#pragma once

#include "core/backup/ElektronBackupRepairPlan.hpp"
#include "core/base/Bytes.hpp"
#include "midi/sds/SDSReceiveSession.hpp"
#include "model/receive/DigiPROFramedFragmentAssembler.hpp"
#include "platform/UUID.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace q7 {

// The raw capture of a receive: every complete message the receive path
// took, in arrival order. It holds no more than an import of one SysEx file
// may, so that the raw item can always be imported again.
class ReceiveCapture final {
public:
    static constexpr std::int64_t maximumBytes = 67'108'864;
    static constexpr std::int64_t maximumMessages = 100'000;

    // False, keeping nothing, when the message would take the capture past a limit.
    bool append(Bytes message);
    // Takes, for each given message, one equal message of the capture. The
    // messages are matched as one run from the newest end, so that the copies
    // taken are the latest ones, in their order; earlier equal messages stay.
    void claim(const std::vector<Bytes>& messages);
    void replace(std::vector<Bytes> messages);
    // Replaces the messages, keeping no more than the limits allow: when
    // messages are too many or too large, those not held (held[i] for
    // messages[i]) give way from the newest, and only then the held ones.
    // Returns the bytes of the messages that gave way.
    std::int64_t replaceWithin(std::vector<Bytes> messages, const std::vector<bool>& held);
    void clear();

    const std::vector<Bytes>& messages() const noexcept { return messages_; }
    std::int64_t byteCount() const noexcept { return byteCount_; }

private:
    std::vector<Bytes> messages_;
    std::int64_t byteCount_ = 0;
};

// A running repair of a received Machinedrum or Monomachine backup: the plan,
// the record being asked for, the valid replies so far and every record it took.
struct BackupRepairState {
    std::uint64_t receiveGeneration = 0;
    ElektronBackupRepairPlan plan{};
    std::size_t targetIndex = 0;
    std::int64_t attempt = 0; // requests sent for the current target
    ElektronBackupRepairPlan::Replacements replacements{};
    // Every record of the bank the repair took, valid or not, in arrival
    // order: a repair that ends early keeps them after the capture. It holds
    // no more than a capture may; once it refused a record it takes no more,
    // and counts the bytes it refused.
    ReceiveCapture receivedRecords{};
    std::int64_t receivedRecordBytesRefused = 0;
};

// The working state of a receive that is not shown as a published property.
struct ReceiveState {
    std::shared_ptr<SDSReceiveSession> session;
    bool stopPending = false;
    ReceiveCapture capture;
    // Set once the capture refused a message; the receive then stops, and
    // the capture takes nothing more.
    bool captureLimitReached = false;
    // Bytes of the messages the receive got but could not keep in the capture.
    std::int64_t bytesNotKept = 0;
    // Records a repair that ended early put after the capture.
    std::int64_t repairRecordsAfterCapture = 0;
    std::vector<UUID> createdItemIDs;
    std::vector<std::string> failures;
    DigiPROFramedFragmentAssembler digiPROAssembler;

    // The failure sentences of waveforms found incomplete or invalid when the
    // input was drained, each with the serial of the alert it raised. Messages
    // that arrive later (during a backup repair) can complete such a waveform;
    // the finalisation then withdraws the sentence and its alert.
    struct DigiPROPrecheckFailure {
        std::string sentence;
        std::uint64_t alertSerial = 0;
    };
    std::vector<DigiPROPrecheckFailure> digiPROPrecheckFailures;

    std::optional<BackupRepairState> backupRepair;
    std::uint64_t backupRepairTimeoutGeneration = 0;
    // The plan of a repair that completed: the finalisation judges that
    // device's records by the bank alone.
    std::optional<ElektronBackupRepairPlan> completedRepairPlan;

    // Keeps message in the capture. Once the capture has refused a message it
    // takes no more, so that what it holds has no gap; the bytes received for
    // a message not kept (receivedBytes: for a rejoined waveform, its pieces)
    // are counted, for the receive's final texts.
    bool keep(Bytes message, std::int64_t receivedBytes);
    bool keep(Bytes message);
    // Replaces the capture with messages, within its limits (see
    // ReceiveCapture::replaceWithin); the bytes of the messages that give way
    // are counted among those not kept, and the capture takes nothing more.
    void replaceCapture(std::vector<Bytes> messages, const std::vector<bool>& held);
    // Empties the capture and what was counted of it, for a new receive.
    void clearCapture();
};

} // namespace q7
