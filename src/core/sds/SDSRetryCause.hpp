#pragma once

#include <string>

namespace q7 {

// Why a frame or packet had to be sent or asked for again.
enum class SDSRetryCause { negativeAcknowledgement, timeout, invalidPacket };

inline std::string textualForm(SDSRetryCause cause) {
    switch (cause) {
    case SDSRetryCause::negativeAcknowledgement: return "negativeAcknowledgement";
    case SDSRetryCause::timeout: return "timeout";
    case SDSRetryCause::invalidPacket: return "invalidPacket";
    }
    return {};
}

} // namespace q7
