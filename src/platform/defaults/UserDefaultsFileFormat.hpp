#pragma once

#include "platform/defaults/UserDefaults.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

// The text of a settings file: one JSON object whose members are the settings
// by key, each value an object with one member that names its type. It is
// written one setting a line, keys in order:
//
//   {
//     "deviceNumber": {"integer":0},
//     "lastFolder": {"string":"/home/ada/Samples"},
//     "oldFolder": {"stringData":"L2hvbWUvYWRhL/w="},
//     "speed": {"real":0.1},
//     "turbo": {"boolean":true},
//     "window": {"data":"AAEC"}
//   }
//
// - "integer": a whole JSON number from -2^63 to 2^63 - 1; any other number
//   is not an integer (never truncated or wrapped).
// - "real": written with the fewest digits that read back as exactly the same
//   double, so that 0.1, -0.0 and 5e-324 stay what they were. JSON numbers
//   cannot be infinite or NaN: those are the strings "Infinity", "-Infinity"
//   and "NaN" (a NaN's sign and payload are not kept). A whole number up to
//   2^53 in size, as a person may write, reads as a real too.
// - "string": valid UTF-8 as it is. A string that is not valid UTF-8 (Linux
//   file names need not be) is "stringData": its bytes in base 64.
// - "data": bytes in base 64 (RFC 4648, standard alphabet, padded).
//
// An entry of any other shape is no setting this program knows: reads pass
// over it and rewrites keep it as it is. Keys are any valid UTF-8; JSON cannot
// name a key that is not.
namespace q7::UserDefaultsFileFormat {

// The entries of a settings file; none when the text is not JSON, is nested
// deeper than a settings file ever is, or is not a JSON object.
std::optional<nlohmann::json> parsed(std::string_view text);

// The file text of entries (a JSON object), as shown above, ending in a line
// feed.
std::string serialized(const nlohmann::json& entries);

// The value an entry holds; none for an entry of another shape.
std::optional<UserDefaultsValue> decoded(const nlohmann::json& entry);

nlohmann::json encoded(const UserDefaultsValue& value);

// Whether a setting of this key can be written: JSON keys are valid UTF-8.
bool isStorableKey(std::string_view key);

} // namespace q7::UserDefaultsFileFormat
