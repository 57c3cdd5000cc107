#pragma once

#include "core/base/Error.hpp"
#include "core/sds/SDSTransferFailure.hpp"

#include <string>
#include <variant>

namespace q7 {

// Why a dump of an SDS receive session ended without a sample. The cases have
// no sentence of their own; the application words them. what() is the
// transfer failure's or the transport's description, or "invalidCompletion".
class SDSReceiveSessionFailure final : public Error {
public:
    enum class Kind {
        transfer,          // the receiver failed, was cancelled, or a new header cut a dump short
        transport,         // sending a reply failed
        invalidCompletion, // the receiver completed while no dump header was current
    };

    static SDSReceiveSessionFailure transfer(SDSTransferFailure failure);
    // description: the user description of the transport's send error.
    static SDSReceiveSessionFailure transport(std::string description);
    static SDSReceiveSessionFailure invalidCompletion();

    Kind kind() const noexcept { return kind_; }
    // The failure of transfer.
    const SDSTransferFailure& failure() const { return std::get<SDSTransferFailure>(payload_); }
    // The description of transport.
    const std::string& transportDescription() const { return std::get<std::string>(payload_); }

    std::string textualForm() const;
    friend bool operator==(const SDSReceiveSessionFailure& a, const SDSReceiveSessionFailure& b) noexcept {
        return a.kind_ == b.kind_ && a.payload_ == b.payload_;
    }

private:
    using Payload = std::variant<std::monostate, SDSTransferFailure, std::string>;
    SDSReceiveSessionFailure(Kind kind, Payload payload, std::string description);

    Kind kind_;
    Payload payload_;
};

} // namespace q7
