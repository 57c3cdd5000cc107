#pragma once

#include <map>
#include <string>

namespace q7 {

// The fields of one diagnostic trace event: every value is text, numbers in
// decimal unless an event says otherwise.
using MIDIDiagnosticFields = std::map<std::string, std::string>;

} // namespace q7
