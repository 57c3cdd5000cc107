#pragma once

#include <string>
#include <string_view>
#include <vector>

// The parts of a file name as a user sees them. The extension is found among
// whole characters: a dot that carries a combining mark is another character
// and cuts nothing, and a leading dot is no extension.
namespace q7::FileName {

// What ends a path component.
enum class Separators {
    slashOrBackslash, // Windows-style paths too: "Snare01" for "C:\Samples\Snare01.aif"
    slash,            // a Linux path, where a backslash is a character of a name
};

// The user-perceived characters of the last path component without its extension.
std::vector<std::string> stemCharacters(std::string_view path, Separators separators = Separators::slashOrBackslash);

// The same joined: "Kick" for "Samples/Kick.wav".
std::string stem(std::string_view path, Separators separators = Separators::slashOrBackslash);

} // namespace q7::FileName
