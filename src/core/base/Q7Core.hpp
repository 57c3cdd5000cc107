#pragma once

#include <string_view>

namespace q7::Q7Core {

// The protocol core's version, shown in the About panel.
inline constexpr std::string_view version = "1.0.2";

} // namespace q7::Q7Core
