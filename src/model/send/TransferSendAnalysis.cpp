/*
 * Renders send methods and wire workloads as short text forms for display and comparison, and
 * tells which send-method kinds are raw. Each form opens with the case's name and adds only the
 * field or list that its kind fills. Vectors go through one shared helper that turns them into
 * bracketed, comma-separated lists.
 */
#include "model/send/TransferSendAnalysis.hpp"

#include "core/base/TextualForm.hpp"

namespace q7 {

namespace {

// Every enumerator has a case; the return after the switch only covers a value outside the
// enumeration.
std::string_view caseName(TransferSendMethod::Kind kind) {
    using Kind = TransferSendMethod::Kind;
    switch (kind) {
    case Kind::sdsFile: return "sdsFile";
    case Kind::mdsFile: return "mdsFile";
    case Kind::invalid: return "invalid";
    case Kind::audioSDS: return "audioSDS";
    case Kind::rawDigiPRO: return "rawDigiPRO";
    case Kind::rawFirmware: return "rawFirmware";
    case Kind::rawElektronData: return "rawElektronData";
    case Kind::rawGenericSysEx: return "rawGenericSysEx";
    case Kind::unsupported: return "unsupported";
    }
    return "unsupported";
}

std::string_view caseName(TransferWireWorkload::Kind kind) {
    using Kind = TransferWireWorkload::Kind;
    switch (kind) {
    case Kind::sdsFile: return "sdsFile";
    case Kind::mdsFile: return "mdsFile";
    case Kind::rawSysEx: return "rawSysEx";
    case Kind::audioSDS: return "audioSDS";
    case Kind::unavailable: return "unavailable";
    }
    return "unavailable";
}

// render must return std::string so that the separator can be joined to it. For example, {1, 2}
// gives "[1, 2]" and an empty vector gives "[]".
template <typename T, typename Render>
std::string list(const std::vector<T>& values, Render render) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        text += (i == 0 ? "" : ", ") + render(values[i]);
    }
    return text + "]";
}

} // namespace

// The three non-raw kinds that can still be sent (sdsFile, mdsFile and audioSDS) are excluded, as
// are invalid and unsupported.
bool TransferSendMethod::isRaw() const noexcept {
    return kind == Kind::rawDigiPRO || kind == Kind::rawFirmware || kind == Kind::rawElektronData ||
           kind == Kind::rawGenericSysEx;
}

std::string TransferSendMethod::textualForm() const {
    TextualForm form(caseName(kind));
    // Only sdsFile, mdsFile and invalid add anything; every other kind shows its case name alone.
    switch (kind) {
    case Kind::sdsFile: form.field("dumpCount", dumpCount); break;
    // std::to_string widens each slot so it prints as a number, for example "[0, 3]".
    case Kind::mdsFile: form.rendered("slots", list(slots, [](std::uint8_t s) { return std::to_string(s); })); break;
    case Kind::invalid: form.value(reason); break;
    default: break;
    }
    return form.str();
}

std::string TransferWireWorkload::textualForm() const {
    TextualForm form(caseName(kind));
    // audioSDS and unavailable carry no byte counts, so they show their case name alone.
    switch (kind) {
    case Kind::sdsFile:
        // Each dump becomes its own nested form with both of its counts.
        form.rendered("dumps", list(dumps, [](const SDSDumpWireWorkload& d) {
                          return TextualForm("SDSDumpWireWorkload")
                              .field("sampleWords", d.sampleWords)
                              .field("wireBytes", d.wireBytes)
                              .str();
                      }));
        break;
    case Kind::mdsFile:
        form.rendered("wireBytes", list(machineWireBytes, [](std::int64_t b) { return std::to_string(b); }));
        break;
    case Kind::rawSysEx: form.field("wireBytes", rawWireBytes); break;
    default: break;
    }
    return form.str();
}

} // namespace q7
