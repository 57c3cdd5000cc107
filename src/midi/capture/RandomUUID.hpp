#pragma once

#include <string>

namespace q7 {

// A new random (version 4) UUID in its 36-character upper-case text form,
// such as "0F8E3C2A-6B1D-4E5F-9A7B-1C2D3E4F5A6B".
std::string randomUUIDString();

} // namespace q7
