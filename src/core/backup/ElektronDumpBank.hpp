#pragma once

#include "core/backup/ElektronDumpRecordKey.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace q7 {

// The records a complete backup holds, in key order, with a constant-time
// lookup of a key's place so that judging and repairing a capture stays
// linear in its length.
template <ElektronDumpCommand C>
class ElektronDumpBank final {
public:
    using Key = ElektronDumpRecordKey<C>;

    // recordCounts[i] records (positions 0 to count - 1) of allDumpCommands<C>[i].
    explicit ElektronDumpBank(const std::array<std::uint8_t, 4>& recordCounts) {
        slots_.fill(absent);
        for (std::size_t c = 0; c < recordCounts.size(); ++c) {
            for (unsigned position = 0; position < recordCounts[c]; ++position) {
                slots_[c * 256 + position] = static_cast<std::int16_t>(keys_.size());
                keys_.push_back(Key{allDumpCommands<C>[c], static_cast<std::uint8_t>(position)});
            }
        }
    }

    const std::vector<Key>& keys() const noexcept { return keys_; }
    std::size_t size() const noexcept { return keys_.size(); }

    // The key's place in keys(); nothing for a key outside the bank.
    std::optional<std::size_t> indexOf(const Key& key) const noexcept {
        const std::int16_t slot = slots_[commandIndex(key.command) * 256 + key.position];
        if (slot == absent) {
            return std::nullopt;
        }
        return static_cast<std::size_t>(slot);
    }

private:
    static constexpr std::int16_t absent = -1;

    std::vector<Key> keys_;
    std::array<std::int16_t, 4 * 256> slots_{};
};

} // namespace q7
