#pragma once

#include <string>

namespace q7 {

// What the owner of a receive wants made of each finished sample.
enum class SDSReceiveFormat {
    rawSDS, // keep the received SDS SysEx messages of the sample
    wav,    // convert the sample to a WAV file
    aiff,   // convert the sample to an AIFF file
    none,   // keep all received SysEx as it came; no completions are delivered
};

inline std::string textualForm(SDSReceiveFormat format) {
    switch (format) {
    case SDSReceiveFormat::rawSDS: return "rawSDS";
    case SDSReceiveFormat::wav: return "wav";
    case SDSReceiveFormat::aiff: return "aiff";
    case SDSReceiveFormat::none: return "none";
    }
    return {};
}

} // namespace q7
