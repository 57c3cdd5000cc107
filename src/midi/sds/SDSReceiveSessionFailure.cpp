/*
 * Builds the three receive-session failures through named factories, each pairing a Kind with one
 * payload alternative and setting the what() text. textualForm renders the kind together with its
 * payload. Equality compares kind and payload but not the description.
 */
#include "midi/sds/SDSReceiveSessionFailure.hpp"

#include "core/base/TextualForm.hpp"

#include <utility>

namespace q7 {

SDSReceiveSessionFailure::SDSReceiveSessionFailure(Kind kind, Payload payload, std::string description)
    : Error(std::move(description)), kind_(kind), payload_(std::move(payload)) {}

SDSReceiveSessionFailure SDSReceiveSessionFailure::transfer(SDSTransferFailure failure) {
    // The description is read before the failure is moved into the payload, because the moved-from
    // failure can no longer supply it.
    std::string description = failure.description();
    return {Kind::transfer, std::move(failure), std::move(description)};
}

SDSReceiveSessionFailure SDSReceiveSessionFailure::transport(std::string description) {
    // One string serves as both the payload and the what() text, and each argument is moved, so a
    // second copy is needed.
    std::string copy = description;
    return {Kind::transport, std::move(description), std::move(copy)};
}

SDSReceiveSessionFailure SDSReceiveSessionFailure::invalidCompletion() {
    return {Kind::invalidCompletion, std::monostate{}, "invalidCompletion"};
}

std::string SDSReceiveSessionFailure::textualForm() const {
    switch (kind_) {
    case Kind::transfer: return TextualForm("transfer").value(failure()).str();
    case Kind::transport: return TextualForm("transport").value(transportDescription()).str();
    case Kind::invalidCompletion: return "invalidCompletion";
    }
    // Reached only for a Kind value outside the three enumerators, and then yields an empty
    // string.
    return {};
}

} // namespace q7
