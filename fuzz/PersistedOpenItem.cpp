// Reads arbitrary bytes as the stored records of open files: no crash and no
// unbounded work; records that decode encode and decode to themselves.
#include "FuzzInput.hpp"
#include "model/library/PersistedOpenItem.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using q7::fuzz::require;
    const auto records = q7::PersistedOpenItem::decode(q7::ByteSpan(data, size));
    if (!records) {
        return 0;
    }
    // Encoding refuses only text that is not UTF-8, which decoding lets through.
    if (const auto encoded = q7::PersistedOpenItem::encode(*records)) {
        require(q7::PersistedOpenItem::decode(*encoded) == records);
    }
    return 0;
}
