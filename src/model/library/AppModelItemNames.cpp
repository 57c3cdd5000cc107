/*
 * Checks and cleans a name typed for an item. It trims white space at both ends, then refuses an
 * empty or dot-only name, slashes, colons, backslashes, control characters and a trailing period.
 * It then keeps the reference name's extension and limits the UTF-8 length. Every refusal throws
 * AppModelError::invalidItemName with a sentence meant for the user.
 */
#include "model/state/AppModel.hpp"

#include "core/base/Unicode.hpp"
#include "model/library/FileNameRules.hpp"
#include "model/state/AppModelError.hpp"

#include <unicode/unistr.h>

#include <algorithm>

namespace q7 {

namespace {

// Measured on the UTF-8 result after any extension is appended, not on the count of scalars.
constexpr std::size_t maximumNameBytes = 255;

std::string utf8(std::u32string_view scalars) {
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(scalars.data()),
                                      static_cast<int32_t>(scalars.size()));
    std::string out;
    text.toUTF8String(out);
    return out;
}

[[noreturn]] void refuse(const char* sentence) { throw AppModelError::invalidItemName(sentence); }

} // namespace

// With reference "Kick.wav", "  Snare " becomes "Snare.wav" and "Snare.wav" stays as it is, while
// "Snare.aif" throws, asking to keep the .wav extension.
std::string AppModel::normalizedDisplayName(std::string_view name, std::string_view reference) {
    const std::u32string scalars = Unicode::scalars(name);
    std::size_t begin = 0;
    std::size_t end = scalars.size();
    while (begin < end && FileNameRules::isWhiteSpace(scalars[begin])) {
        ++begin;
    }
    while (end > begin && FileNameRules::isWhiteSpace(scalars[end - 1])) {
        --end;
    }
    const std::u32string_view trimmed = std::u32string_view(scalars).substr(begin, end - begin);
    if (trimmed.empty() || trimmed == U"." || trimmed == U"..") {
        refuse("Enter a file name.");
    }
    if (std::any_of(trimmed.begin(), trimmed.end(), [](char32_t c) {
            return FileNameRules::isControlCharacter(c) || c == U'/' || c == U'\\' || c == U':';
        })) {
        refuse("File names cannot contain slashes, colons, backslashes, or control characters.");
    }
    if (trimmed.back() == U'.') {
        refuse("File names cannot end with a period.");
    }
    // Converted before the extension steps, since pathExtension and the byte limit both work on
    // the UTF-8 text.
    std::string result = utf8(trimmed);
    const std::string referenceExtension = FileNameRules::pathExtension(reference);
    if (!referenceExtension.empty()) {
        const std::string extension = FileNameRules::pathExtension(result);
        // With no extension typed, the reference's extension is appended, and this alone can push
        // a name over the byte limit checked below.
        if (extension.empty()) {
            result += ".";
            result += referenceExtension;
        } else if (FileNameRules::comparisonKey(extension) != FileNameRules::comparisonKey(referenceExtension)) {
            throw AppModelError::invalidItemName("Keep the ." + referenceExtension +
                                                 " extension so the displayed type remains accurate.");
        }
    }
    if (result.size() > maximumNameBytes) {
        refuse("File names must be 255 UTF-8 bytes or fewer.");
    }
    return result;
}

} // namespace q7
