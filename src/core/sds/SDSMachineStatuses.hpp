#pragma once

#include "core/sds/SDSTransferFailure.hpp"

#include <string>

namespace q7 {

// The status cases that the SDS sender and receiver machines share.
namespace SDSStatuses {

struct Failed {
    SDSTransferFailure failure;
    std::string textualForm() const;
    friend bool operator==(const Failed&, const Failed&) = default;
};

struct Idle {
    std::string textualForm() const { return "idle"; }
    friend bool operator==(const Idle&, const Idle&) = default;
};

struct Completed {
    std::string textualForm() const { return "completed"; }
    friend bool operator==(const Completed&, const Completed&) = default;
};

} // namespace SDSStatuses
} // namespace q7
