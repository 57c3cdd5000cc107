/*
 * Builds the file table's row for an item. The type column prefers a label chosen by the send
 * method and falls back to the raw value of the item's kind.
 */
#include "model/state/TransferItem.hpp"

namespace q7 {

std::string TransferItem::typeLabel() const {
    switch (sendMethod.kind) {
    case TransferSendMethod::Kind::mdsFile: return "MDS machine";
    case TransferSendMethod::Kind::rawDigiPRO: return "DigiPRO";
    case TransferSendMethod::Kind::rawFirmware: return "Firmware";
    case TransferSendMethod::Kind::rawElektronData: return "Elektron data";
    case TransferSendMethod::Kind::sdsFile:
    case TransferSendMethod::Kind::audioSDS:
    case TransferSendMethod::Kind::rawGenericSysEx:
    case TransferSendMethod::Kind::invalid:
    case TransferSendMethod::Kind::unsupported: break;
    }
    return std::string(rawValue(kind));
}

TransferItem::ListPresentation TransferItem::listPresentation() const {
    // Aggregate initialisation: the values must follow the declaration order of ListPresentation's
    // fields.
    return {id, displayName, byteCount, kind, typeLabel(), device, state, progress};
}

} // namespace q7
