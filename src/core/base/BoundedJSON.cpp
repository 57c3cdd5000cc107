/*
 * Parses text into one JSON value only after a cheap character scan has shown that its array and
 * object nesting stays within a limit, so the parser never sees deeply nested input. Both
 * failures, too deep and not JSON, come back as an empty optional rather than as an exception.
 */
#include "core/base/BoundedJSON.hpp"

namespace q7 {

bool nestsDeeperThan(std::string_view text, std::size_t maximumDepth) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            // With maximumDepth 2, "[[[" returns true at the third bracket, while "[\"[[[\"]"
            // reaches only depth 1 because brackets inside the string are skipped.
            if (++depth > maximumDepth) {
                return true;
            }
            break;
        case ']':
        case '}':
            // A closing bracket too many makes the text no JSON; the parser says so.
            depth = depth > 0 ? depth - 1 : 0;
            break;
        default: break;
        }
    }
    return false;
}

std::optional<nlohmann::json> boundedJSON(std::string_view text, std::size_t maximumDepth) {
    if (nestsDeeperThan(text, maximumDepth)) {
        return std::nullopt;
    }
    // With exceptions turned off, nlohmann returns a discarded value for malformed text instead of
    // throwing, and the next check turns that into nullopt.
    nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

} // namespace q7
