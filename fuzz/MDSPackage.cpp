// Treats arbitrary bytes as a machine package: seals whatever checksums its
// own fields allow, frames it and validates it, so that the section layout
// checks are reached behind the CRC-32s and the content identifier.
#include "core/mds/MDSTransfer.hpp"

#include "../tests/core/mds/MDSPackageBuilder.hpp"

#include <cstdlib>

namespace {

bool within(std::int64_t begin, std::int64_t end, std::int64_t size) {
    return begin >= 0 && begin <= end && end <= size;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 120 || size > static_cast<std::size_t>(q7::MDSPackage::maximumByteCount)) {
        return 0;
    }
    q7::Bytes p(data, data + size);
    const auto n = static_cast<std::int64_t>(size);
    const std::int64_t g = q7::testing::getBigEndian(p, 40, 4);
    const std::int64_t d = q7::testing::getBigEndian(p, 56, 4);
    const std::int64_t b = q7::testing::getBigEndian(p, 52, 2);
    if (size >= 128 && within(128, 128 + g, n)) {
        if (within(d, d + b, n)) {
            q7::testing::sealSections(p);
        }
        q7::testing::sealPackage(p);
    }
    try {
        const auto transfers = q7::MDSTransfer::transfers(q7::testing::frameMDSPackage(p));
        if (!transfers || transfers->size() != 1) {
            std::abort();
        }
    } catch (const q7::MDSError&) {
    }
    return 0;
}
