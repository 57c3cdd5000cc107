#pragma once

#include <fmt/format.h>

#include <string>

namespace q7 {

// A real number in a diagnostic field: the shortest text that reads back as
// the same value, with ".0" on whole numbers ("0.032", "120.0").
inline std::string diagnosticNumber(double value) {
    std::string text = fmt::format("{}", value);
    if (text.find_first_of(".eni") == std::string::npos) {
        text += ".0";
    }
    return text;
}

} // namespace q7
