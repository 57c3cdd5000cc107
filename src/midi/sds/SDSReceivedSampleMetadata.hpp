#pragma once

#include "core/sds/SDSDumpHeaderMessage.hpp"
#include "core/sds/SDSSampleNameMessage.hpp"
#include "core/sysex/SPS1UWFileNameMessage.hpp"

#include <optional>

namespace q7 {

// One finished sample as the receive session lists it.
struct SDSReceivedSampleMetadata {
    SDSDumpHeaderMessage header;
    std::optional<SDSSampleNameMessage> sampleName;
    std::optional<SPS1UWFileNameMessage> sps1UWName;

    friend bool operator==(const SDSReceivedSampleMetadata&, const SDSReceivedSampleMetadata&) = default;
};

} // namespace q7
