/*
 * Builds the field maps for the tracing transport's own events: endpoint lists, a single endpoint,
 * transport issues and durations in seconds. Issues are dispatched on their variant alternative
 * through a local overload set, and each case carries the action the transport took.
 */
#include "midi/capture/MIDITraceEventFields.hpp"

#include <fmt/format.h>

namespace q7::MIDITraceEventFields {
namespace {

// E.g. endpoints 1 named A and 2 named B give "1:A|2:B"; an empty list gives an empty string.
std::string listed(const std::vector<MIDIEndpoint>& endpoints) {
    std::string text;
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
        if (i > 0) {
            text += '|';
        }
        text += std::to_string(endpoints[i].id) + ":" + endpoints[i].name;
    }
    return text;
}

// Merges several lambdas into one callable so std::visit picks the case by the alternative's type;
// the deduction guide lets Overloaded{...} be written without template arguments.
template <class... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};
template <class... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;

} // namespace

MIDIDiagnosticFields endpoints(const MIDIEndpointSnapshot& snapshot) {
    return {{"inputs", listed(snapshot.inputs)}, {"outputs", listed(snapshot.outputs)}};
}

MIDIDiagnosticFields endpoint(const std::optional<MIDIEndpoint>& endpoint) {
    if (!endpoint) {
        // Without an endpoint the map has only the key "endpoint", so the two shapes are told
        // apart by their keys.
        return {{"endpoint", "none"}};
    }
    return {{"endpointID", std::to_string(endpoint->id)}, {"endpointName", endpoint->name}};
}

MIDIDiagnosticFields issue(const MIDITransportIssue& issue) {
    return std::visit(
        Overloaded{
            [](const MIDITransportIssue::ReceiveTruncated& truncated) -> MIDIDiagnosticFields {
                return {
                    {"kind", "receiveTruncated"},
                    {"totalCount", std::to_string(truncated.totalCount)},
                    {"action", "partialMessageDiscardedAndDecoderReset"},
                };
            },
            [](const MIDITransportIssue::MalformedReceive& malformed) -> MIDIDiagnosticFields {
                MIDIDiagnosticFields fields{
                    {"kind", "malformedReceive"},
                    {"reason", malformed.reason},
                    {"discardedByteCount", std::to_string(malformed.discardedByteCount)},
                    {"totalCount", std::to_string(malformed.totalCount)},
                    {"action", "partialMessageDiscarded"},
                };
                // The source ID is added only when the malformed receive names one.
                if (malformed.sourceEndpointID) {
                    fields["sourceEndpointID"] = std::to_string(*malformed.sourceEndpointID);
                }
                return fields;
            },
        },
        issue.value);
}

std::string seconds(double value) {
    // fmt writes the shortest text that reads back as the same double.
    std::string text = fmt::format("{}", value);
    // Only whole finite values print without '.', 'e' or 'n': 3 prints as "3" and becomes "3.0",
    // while 0.5, 1e+20, nan and inf stay as printed.
    if (text.find_first_of(".eEn") == std::string::npos) {
        text += ".0"; // a whole number; "nan" and "inf" contain an n
    }
    return text;
}

} // namespace q7::MIDITraceEventFields
