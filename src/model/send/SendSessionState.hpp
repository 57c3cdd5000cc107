#pragma once

#include "midi/mds/MDSSenderDriver.hpp"
#include "midi/sds/SDSSenderDriver.hpp"
#include "model/send/SendOptions.hpp"
#include "model/send/TransferProgressEstimator.hpp"
#include "model/send/TransferProgressPlan.hpp"
#include "model/state/TransferItem.hpp"
#include "platform/UUID.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace q7 {

// The working state of the send session that runs now (or ran last): what
// Send froze, where the session stands and the driver of the dump or machine
// in flight. Main-thread state of the model.
struct SendSessionState {
    // Item identifiers and the copies taken at Send, in plan order.
    std::vector<UUID> ids;
    std::vector<TransferItem> itemSnapshots;
    // Where each sent item stood in the live list; checked before use, since
    // the list may change while the session runs.
    std::unordered_map<UUID, std::size_t> livePositions;
    // Position of the item in progress.
    std::int64_t index = 0;
    std::optional<TransferProgressPlan> progressPlan;
    // The highest completed wire-byte count published so far.
    double completedWireBytes = 0;
    TransferProgressEstimator estimator;
    // The SDS sample position of the session: the plan's starting position,
    // then each audio dump's next position.
    std::uint16_t samplePosition = 0;
    std::int64_t acknowledgedCount = 0; // SDS items completed with handshake
    std::int64_t submittedCount = 0;    // raw and open-loop SDS items handed to the transport
    std::int64_t installedCount = 0;    // MDS machines whose storage the device confirmed
    std::optional<SendOptions> options;
    // The drivers of the dump or machine in flight; the receive routing hands
    // them the device's replies.
    std::shared_ptr<SDSSenderDriver> activeSDSSender;
    std::shared_ptr<MDSSenderDriver> activeMDSSender;
};

} // namespace q7
