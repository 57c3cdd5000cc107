#pragma once

#include <map>
#include <string>

namespace q7 {

// A named diagnostic event ("midi1.sysex.malformed", "sysEx.send.started", ...)
// whose fields are all text, numbers in decimal.
struct MIDITransportDiagnosticEvent {
    std::string name{};
    std::map<std::string, std::string> fields{};

    friend bool operator==(const MIDITransportDiagnosticEvent&, const MIDITransportDiagnosticEvent&) = default;
};

} // namespace q7
