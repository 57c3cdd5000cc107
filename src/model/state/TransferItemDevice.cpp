/*
 * Works out which device a set of SysEx messages is meant for. Each message is validated into a
 * family, the family is mapped to a device, and the devices of all messages are compared. Messages
 * with no recognised family, or a product family without a product, are skipped and never affect
 * the result.
 */
#include "core/sysex/ElektronValidatedFamily.hpp"
#include "model/state/AppModel.hpp"

#include <optional>

namespace q7 {

namespace {

// A value the switch does not list yields unknown rather than no value, so such a message still
// counts toward the result in device().
TransferItem::Device productDevice(ElektronProduct product) {
    switch (product) {
    case ElektronProduct::sidstation: return TransferItem::Device::sidstation;
    case ElektronProduct::machinedrum: return TransferItem::Device::machinedrum;
    case ElektronProduct::monomachine: return TransferItem::Device::monomachine;
    case ElektronProduct::octatrack: return TransferItem::Device::octatrack;
    case ElektronProduct::analogFour: return TransferItem::Device::analogFour;
    case ElektronProduct::analogRytm: return TransferItem::Device::analogRytm;
    }
    return TransferItem::Device::unknown;
}

std::optional<TransferItem::Device> deviceOf(const ElektronSysExFamily& family) {
    switch (family.kind) {
    case ElektronSysExFamily::Kind::product:
        // A product family with no product gives no device, so the caller skips that message; each
        // of the other families names one fixed device.
        return family.product ? std::optional(productDevice(*family.product)) : std::nullopt;
    case ElektronSysExFamily::Kind::turbo: return TransferItem::Device::tm1;
    case ElektronSysExFamily::Kind::sps1UWFileName: return TransferItem::Device::machinedrum;
    case ElektronSysExFamily::Kind::digiPROWaveform: return TransferItem::Device::monomachine;
    }
    return std::nullopt;
}

} // namespace

TransferItem::Device AppModel::device(std::span<const Bytes> messages) {
    std::optional<TransferItem::Device> found;
    for (const Bytes& message : messages) {
        const auto family = ElektronSysEx::validatedFamily(message);
        const auto device = family ? deviceOf(*family) : std::nullopt;
        if (!device) {
            continue;
        }
        // The first disagreement ends the scan: a machinedrum message followed by a monomachine
        // one gives multiple, whatever comes after.
        if (found && *found != *device) {
            return TransferItem::Device::multiple;
        }
        found = device;
    }
    // Unknown when no message named a device, which includes an empty span.
    return found.value_or(TransferItem::Device::unknown);
}

} // namespace q7
