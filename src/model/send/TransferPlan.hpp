#pragma once

#include "midi/transport/MIDIEndpoint.hpp"
#include "model/send/TransferSendAnalysis.hpp"
#include "model/state/AppPreferences.hpp"
#include "model/state/TransferItem.hpp"
#include "platform/UUID.hpp"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace q7 {

// What a press of Send would do with the selection: the items in send order
// with their methods and SDS slots, the route, the summaries for the status
// row and the first problem that would make the send fail. A value; the
// send freezes it for its whole session.
struct TransferPlan {
    struct Entry {
        UUID id;
        std::string displayName;
        TransferSendMethod method;
        // The SDS sample slot of an audio entry; none for all others.
        std::optional<std::int64_t> destinationSlot;
        std::vector<DigiPROFrameMetadata> digiPROFrames;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    struct Warning {
        std::string message; // one complete sentence

        friend bool operator==(const Warning&, const Warning&) = default;
    };

    // The state of the model a plan is made from.
    struct Inputs {
        AppPreferences preferences{};
        std::int64_t samplePosition = 0;
        MIDIEndpointSnapshot endpoints{};
        std::string turboStatus = "1x";
        // The locale of text comparisons (an ICU identifier); the process's
        // default when empty.
        std::string locale{};
    };

    std::vector<Entry> entries;
    AppPreferences preferences;
    std::int64_t startingSamplePosition = 0;
    // The names of the selected endpoints while they exist and are online.
    std::optional<std::string> inputName;
    std::optional<std::string> outputName;
    std::string turboStatus;
    std::string compactSummary;
    std::string fullSummary;
    std::optional<Warning> warning;

    // The plan of the items, in the order given (list order); none for no items.
    static std::optional<TransferPlan> make(std::span<const TransferItem> orderedItems, const Inputs& inputs);

    // The name of the online endpoint with this identifier; none for no
    // identifier or no such online endpoint.
    static std::optional<std::string> endpointName(std::optional<std::int32_t> id,
                                                   const std::vector<MIDIEndpoint>& endpoints);

    std::vector<UUID> orderedItemIDs() const;

    friend bool operator==(const TransferPlan&, const TransferPlan&) = default;
};

} // namespace q7
