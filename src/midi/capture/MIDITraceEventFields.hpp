#pragma once

#include "midi/capture/MIDIDiagnosticFields.hpp"
#include "midi/transport/MIDIEndpoint.hpp"
#include "midi/transport/MIDITransportIssue.hpp"

#include <optional>
#include <string>

// The fields of the tracing transport's own trace events.
namespace q7::MIDITraceEventFields {

// "inputs" and "outputs": each list as "id:name" entries joined by "|".
MIDIDiagnosticFields endpoints(const MIDIEndpointSnapshot& snapshot);

// "endpoint" = "none" without an endpoint, else "endpointID" and "endpointName".
MIDIDiagnosticFields endpoint(const std::optional<MIDIEndpoint>& endpoint);

// "kind", the issue's counts and reason, and the action the transport took.
MIDIDiagnosticFields issue(const MIDITransportIssue& issue);

// The shortest decimal text that reads back as the same double, with at
// least one fractional digit unless written with an exponent: 0.5, 3.0.
std::string seconds(double value);

} // namespace q7::MIDITraceEventFields
