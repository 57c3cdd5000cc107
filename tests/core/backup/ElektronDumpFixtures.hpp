#pragma once

// Small generators of Machinedrum and Monomachine dump records and banks for
// the validation and repair tests.

#include "core/base/Bytes.hpp"
#include "core/backup/MachinedrumDumpValidator.hpp"
#include "core/backup/MonomachineDumpValidator.hpp"

#include <cstdint>
#include <vector>

namespace q7::fixtures {

enum class ChecksumForm { includingPosition, payloadOnly };

// F0 00 20 3C <product> <device> <dumpID> 01 01 <position> <data> <checksum> <length> F7,
// with a correct checksum in the given form and a correct length.
inline Bytes dumpRecord(std::uint8_t product, std::uint8_t device, std::uint8_t dumpID, std::uint8_t position,
                        const Bytes& data, ChecksumForm form = ChecksumForm::includingPosition) {
    unsigned sum = form == ChecksumForm::includingPosition ? position : 0;
    for (const std::uint8_t byte : data) {
        sum += byte;
    }
    sum %= 16384;
    const std::size_t length = data.size() + 5;
    Bytes message;
    message.reserve(data.size() + 15);
    for (const std::uint8_t byte : {std::uint8_t{0xF0}, std::uint8_t{0x00}, std::uint8_t{0x20}, std::uint8_t{0x3C},
                                    product, device, dumpID, std::uint8_t{0x01}, std::uint8_t{0x01}, position}) {
        message.push_back(byte);
    }
    for (const std::uint8_t byte : data) {
        message.push_back(byte);
    }
    for (const std::size_t value : {std::size_t{sum}, length}) {
        message.push_back(static_cast<std::uint8_t>((value >> 7) & 0x7F));
        message.push_back(static_cast<std::uint8_t>(value & 0x7F));
    }
    message.push_back(0xF7);
    return message;
}

// A few data bytes that differ from key to key, so that records can be told apart.
template <typename Key>
Bytes dataFor(const Key& key) {
    return {static_cast<std::uint8_t>(rawValue(key.command) & 0x0F), static_cast<std::uint8_t>(key.position & 0x7F), 0x2A};
}

inline Bytes record(const MachinedrumRecordKey& key, std::uint8_t device = 0) {
    return dumpRecord(0x02, device, rawValue(key.command), key.position, dataFor(key));
}

inline Bytes record(const MonomachineRecordKey& key, std::uint8_t device = 0,
                    ChecksumForm form = ChecksumForm::includingPosition) {
    return dumpRecord(0x03, device, rawValue(key.command), key.position, dataFor(key), form);
}

// The record with one data byte changed, so that its checksum no longer holds.
inline Bytes damaged(Bytes record) {
    record[10] ^= 0x01;
    return record;
}

// Every record of the bank, in bank order.
template <typename Profile>
std::vector<Bytes> bank(Profile profile, std::uint8_t device = 0) {
    std::vector<Bytes> messages;
    for (const auto& key : expectedKeys(profile)) {
        messages.push_back(record(key, device));
    }
    return messages;
}

// The message only a Monomachine with the EMS bank sends.
inline Bytes emsBankExtension(std::uint8_t identifier = 0x63) {
    return {0xF0, 0x00, 0x20, 0x3C, 0x03, 0x00, identifier, 0xF7};
}

// An EMS bank capture as the device sends it: the extension message, then the records.
inline std::vector<Bytes> emsBank(std::uint8_t device = 0) {
    std::vector<Bytes> messages{emsBankExtension()};
    const auto records = bank(MonomachineBankProfile::ems, device);
    messages.insert(messages.end(), records.begin(), records.end());
    return messages;
}

template <typename Key>
std::vector<Bytes> without(std::vector<Bytes> messages, const Key& key) {
    std::erase(messages, record(key));
    return messages;
}

inline const Bytes noteOnLikeSysEx{0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7};

} // namespace q7::fixtures
