#pragma once

// Diagnostic events of the SDS drivers as a test records them. Test-only.

#include "midi/sds/SDSDiagnostics.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace q7::test {

struct DiagnosticEvent {
    std::string name;
    SDSDiagnosticFields fields;
};

inline std::vector<DiagnosticEvent> eventsNamed(const std::vector<DiagnosticEvent>& events, const std::string& name) {
    std::vector<DiagnosticEvent> found;
    std::copy_if(events.begin(), events.end(), std::back_inserter(found),
                 [&](const DiagnosticEvent& e) { return e.name == name; });
    return found;
}

} // namespace q7::test
