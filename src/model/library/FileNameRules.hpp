#pragma once

#include <string>
#include <string_view>

// The rules every file name of the library shares: what its extension is,
// which characters count as control characters, when two names are the same.
namespace q7::FileNameRules {

// The text after the name's last "." character, when that dot does not
// begin the name and something follows it; empty otherwise. "kick.WAV" gives
// "WAV". Characters are whole grapheme clusters, as in FileName::stem: a dot
// that carries a combining mark is another character and cuts nothing.
std::string pathExtension(std::string_view name);

// Unicode control (Cc) and format (Cf) characters.
bool isControlCharacter(char32_t scalar) noexcept;

// Unicode white space, line breaks included.
bool isWhiteSpace(char32_t scalar) noexcept;

// The form in which two names are compared: NFC, then lower-cased the same
// way in every locale. Names with equal keys collide.
std::string comparisonKey(std::string_view name);

// ASCII lower case, for extensions.
std::string asciiLowerCased(std::string_view text);

} // namespace q7::FileNameRules
