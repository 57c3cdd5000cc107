/*
 * Implements the shared file name rules with ICU character properties and case mapping and the
 * project's grapheme-cluster splitting. Each function stands alone and keeps no state between
 * calls.
 */
#include "model/library/FileNameRules.hpp"

#include "core/base/Unicode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <iterator>
#include <vector>

namespace q7::FileNameRules {

std::string pathExtension(std::string_view name) {
    const std::vector<std::string> characters = Unicode::graphemeClusters(name);
    // The reverse search finds the last cluster that is exactly ".", so a dot joined with a
    // combining mark is a different string and never matches.
    const auto dot = std::find(characters.rbegin(), characters.rend(), ".");
    // Reaching rend one step past the dot means the dot is the first cluster, so ".bashrc" gives
    // an empty extension; a trailing dot as in "a." gives empty through the empty loop below.
    if (dot == characters.rend() || std::next(dot) == characters.rend()) {
        return {};
    }
    std::string extension;
    // dot.base() points one past the dot in forward order, so the dot itself is left out:
    // "kick.WAV" collects only "W", "A", "V".
    for (auto it = dot.base(); it != characters.end(); ++it) {
        extension += *it;
    }
    return extension;
}

bool isControlCharacter(char32_t scalar) noexcept {
    const auto type = u_charType(static_cast<UChar32>(scalar));
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

bool isWhiteSpace(char32_t scalar) noexcept { return u_isUWhiteSpace(static_cast<UChar32>(scalar)) != 0; }

std::string comparisonKey(std::string_view name) {
    // Composing first makes a precomposed and a decomposed form of the same letter produce the
    // same key bytes.
    const std::string composed = Unicode::nfc(name);
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(composed.data(), static_cast<int32_t>(composed.size())));
    text.toLower(icu::Locale::getRoot());
    std::string key;
    text.toUTF8String(key);
    return key;
}

std::string asciiLowerCased(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        // Only the bytes A to Z change, so every byte of a multibyte UTF-8 sequence passes through
        // unchanged.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

} // namespace q7::FileNameRules
