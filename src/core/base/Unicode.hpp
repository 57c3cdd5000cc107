#pragma once

#include <string>
#include <string_view>
#include <vector>

// Unicode text rules on ICU. Every function takes UTF-8 that may be invalid
// (Linux file names are bytes): each invalid sequence reads as U+FFFD.
namespace q7::Unicode {

// The text as valid UTF-8, invalid sequences replaced by U+FFFD.
std::string validated(std::string_view utf8);

// The user-perceived characters (extended grapheme clusters), in order.
std::vector<std::string> graphemeClusters(std::string_view utf8);

// The number of user-perceived characters: "•" and "→" count one each.
std::size_t graphemeCount(std::string_view utf8);

// True when needle occurs in text, ignoring case but not accents, by the
// collation rules of the locale (an ICU locale identifier such as "en_US";
// the process's default locale when empty). An empty needle occurs nowhere.
bool localizedCaseInsensitiveContains(std::string_view text, std::string_view needle,
                                      const std::string& locale = {});

// The text without leading and trailing white space and line breaks (the
// Unicode White_Space property).
std::string trimmedWhiteSpace(std::string_view utf8);

// Full upper-case mapping, the same in every locale ("ß" gives "SS").
std::string upperCased(std::string_view utf8);

// Canonical composition (NFC).
std::string nfc(std::string_view utf8);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates
// or values above U+10FFFF).
bool isValidUTF8(std::string_view bytes);

// The Unicode scalar values of the text.
std::u32string scalars(std::string_view utf8);

} // namespace q7::Unicode
