/*
 * Splits the last path component into user-perceived characters and drops everything from the
 * final dot character on; stem joins those characters back into one string.
 */
#include "core/base/FileName.hpp"

#include "core/base/Unicode.hpp"

#include <algorithm>
#include <iterator>

namespace q7::FileName {

std::vector<std::string> stemCharacters(std::string_view path, Separators separators) {
    const std::size_t slash = path.find_last_of(separators == Separators::slash ? "/" : "/\\");
    const std::string_view piece = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::vector<std::string> characters = Unicode::graphemeClusters(piece);
    const auto dot = std::find(characters.rbegin(), characters.rend(), ".");
    // For "Samples/Kick.wav" the last "." is the fifth character, so "Kick" remains. A dot that is
    // the first character, as in ".hidden", has nothing before it and is kept.
    if (dot != characters.rend() && std::next(dot) != characters.rend()) {
        characters.erase(std::prev(dot.base()), characters.end());
    }
    return characters;
}

std::string stem(std::string_view path, Separators separators) {
    std::string text;
    for (const std::string& character : stemCharacters(path, separators)) {
        text += character;
    }
    return text;
}

} // namespace q7::FileName
