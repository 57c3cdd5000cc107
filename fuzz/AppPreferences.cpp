// Reads arbitrary text as the stored preferences record: no crash; a record
// that decodes encodes and decodes to itself.
#include "FuzzInput.hpp"
#include "model/state/AppPreferences.hpp"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using q7::fuzz::require;
    const auto preferences = q7::AppPreferences::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!preferences) {
        return 0;
    }
    require(q7::AppPreferences::decode(preferences->json()) == preferences);
    return 0;
}
