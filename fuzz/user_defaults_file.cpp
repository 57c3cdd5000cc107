// Reads arbitrary text as a settings file: no crash; a file that parses
// reads back the same after it is written out, and every setting in it
// encodes and decodes to itself.
#include "platform/defaults/UserDefaultsFileFormat.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool isNaN(const q7::UserDefaultsValue& value) {
    return std::holds_alternative<double>(value) && std::isnan(std::get<double>(value));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace q7::UserDefaultsFileFormat;
    const auto entries = parsed(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!entries) {
        return 0;
    }
    const auto again = parsed(serialized(*entries));
    require(again.has_value() && *again == *entries);
    for (const auto& member : entries->items()) {
        require(isStorableKey(member.key()));
        if (const auto value = decoded(member.value())) {
            const auto roundTrip = decoded(encoded(*value));
            require(roundTrip.has_value() && (isNaN(*value) ? isNaN(*roundTrip) : *roundTrip == *value));
        }
    }
    return 0;
}
