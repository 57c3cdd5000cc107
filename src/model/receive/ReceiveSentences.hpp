#pragma once

#include "core/base/TextualForm.hpp"

#include <string>
#include <string_view>
#include <vector>

// How the receive's failure sentences are put together with what follows
// them: a sentence that a semicolon continues loses its closing period.
namespace q7::ReceiveSentences {

// sentence, then "; " and clause: "Receive error: …; raw bytes retained".
inline std::string continued(std::string_view sentence, std::string_view clause) {
    return std::string(withoutFinalPeriod(sentence)) + "; " + std::string(clause);
}

// The sentences as one: joined by semicolons, closed by one period.
inline std::string joined(const std::vector<std::string>& sentences) {
    std::string text;
    for (const std::string& sentence : sentences) {
        text += (text.empty() ? "" : "; ") + std::string(withoutFinalPeriod(sentence));
    }
    return text + ".";
}

} // namespace q7::ReceiveSentences
