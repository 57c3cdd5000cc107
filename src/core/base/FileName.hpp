#pragma once

#include <string>
#include <string_view>
#include <vector>

// The parts of a file name as a user sees them. The extension is found among
// whole characters: a dot that carries a combining mark is another character
// and cuts nothing, and a leading dot is no extension.
namespace q7::FileName {

// The user-perceived characters of the last path component without its extension.
std::vector<std::string> stemCharacters(std::string_view path);

// The same joined: "Kick" for "Samples/Kick.wav".
std::string stem(std::string_view path);

} // namespace q7::FileName
