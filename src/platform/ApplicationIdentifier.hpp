#pragma once

#include <string>
#include <string_view>

namespace q7 {

// The application's reverse-DNS identifier: the prefix of queue labels,
// settings keys and notification names.
inline constexpr std::string_view applicationIdentifier = "org.q7desk.Q7Desk";

// The application identifier followed by suffix, as in ".midi.receive".
inline std::string applicationScoped(std::string_view suffix) {
    std::string name(applicationIdentifier);
    name += suffix;
    return name;
}

} // namespace q7
