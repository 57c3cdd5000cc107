/*
 * Wraps ICU for the system's Unicode rules: each function reads UTF-8 through fromUTF8, which
 * turns every invalid sequence into U+FFFD, works on the resulting UTF-16 string and writes the
 * answer back as UTF-8. ICU status codes are checked after each call that sets one, and a failure
 * throws std::runtime_error naming the call. isValidUTF8 walks the raw bytes itself instead, since
 * replacement would hide the very sequences it reports.
 */
#include "core/base/Unicode.hpp"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/stsearch.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace q7::Unicode {
namespace {

icu::UnicodeString fromUTF8(std::string_view utf8) {
    // fromUTF8 replaces each maximal invalid subsequence with U+FFFD.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

void check(UErrorCode status, const char* what) {
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string(what) + " failed: " + u_errorName(status));
    }
}

} // namespace

// A round trip through UTF-16 is enough, because the replacement happens on the way in.
std::string validated(std::string_view utf8) {
    return toUTF8(fromUTF8(utf8));
}

std::vector<std::string> graphemeClusters(std::string_view utf8) {
    const icu::UnicodeString text = fromUTF8(utf8);
    UErrorCode status = U_ZERO_ERROR;
    // The root locale gives language-neutral extended grapheme boundaries.
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    check(status, "BreakIterator::createCharacterInstance");
    breaks->setText(text);

    std::vector<std::string> clusters;
    int32_t start = breaks->first();
    // Boundaries come as offsets, and each cluster is the text between two neighbours. Empty text
    // yields no pair and so no clusters.
    for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next()) {
        clusters.push_back(toUTF8(text.tempSubStringBetween(start, end)));
    }
    return clusters;
}

std::size_t graphemeCount(std::string_view utf8) {
    const icu::UnicodeString text = fromUTF8(utf8);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    check(status, "BreakIterator::createCharacterInstance");
    breaks->setText(text);
    std::size_t count = 0;
    // Walks the same way as graphemeClusters but counts pairs of boundaries without building
    // strings, so "e" followed by a combining acute accent counts as one.
    for (breaks->first(); breaks->next() != icu::BreakIterator::DONE;) {
        ++count;
    }
    return count;
}

bool localizedCaseInsensitiveContains(std::string_view text, std::string_view needle, const std::string& locale) {
    // Returns before any ICU object is made, so an empty text or needle never reaches the
    // collator.
    if (needle.empty() || text.empty()) {
        return false;
    }
    const icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(where, status));
    check(status, "Collator::createInstance");
    // Secondary strength tells accents apart but not case.
    collator->setStrength(icu::Collator::SECONDARY);
    // StringSearch takes only a rule-based collator, while createInstance is declared to return
    // the base Collator class; hence the cast and the check.
    auto* rules = dynamic_cast<icu::RuleBasedCollator*>(collator.get());
    if (rules == nullptr) {
        throw std::runtime_error("Collator::createInstance gave no rule-based collator");
    }
    icu::StringSearch search(fromUTF8(needle), fromUTF8(text), rules, nullptr, status);
    check(status, "StringSearch");
    // first gives the offset of the earliest match, or USEARCH_DONE when there is none.
    const int32_t found = search.first(status);
    check(status, "StringSearch::first");
    return found != USEARCH_DONE;
}

std::string trimmedWhiteSpace(std::string_view utf8) {
    const icu::UnicodeString text = fromUTF8(utf8);
    int32_t start = 0;
    int32_t end = text.length();
    // Steps by code points with moveIndex32, so a character outside the BMP is never split into
    // half a surrogate pair.
    while (start < end && u_isUWhiteSpace(text.char32At(start))) {
        start = text.moveIndex32(start, 1);
    }
    // Stopping at start means text made only of white space leaves start equal to end and gives an
    // empty string.
    while (end > start) {
        const int32_t previous = text.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(text.char32At(previous))) {
            break;
        }
        end = previous;
    }
    return toUTF8(text.tempSubStringBetween(start, end));
}

std::string upperCased(std::string_view utf8) {
    icu::UnicodeString text = fromUTF8(utf8);
    // The root locale keeps the mapping free of language rules such as the Turkish dotted I.
    text.toUpper(icu::Locale::getRoot());
    return toUTF8(text);
}

std::string nfc(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    // The NFC instance is owned by ICU and is not freed here.
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    check(status, "Normalizer2::getNFCInstance");
    const icu::UnicodeString composed = normalizer->normalize(fromUTF8(utf8), status);
    check(status, "Normalizer2::normalize");
    return toUTF8(composed);
}

bool isValidUTF8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::int64_t length = static_cast<std::int64_t>(bytes.size());
    std::int64_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        // U8_NEXT advances i past one sequence and sets c negative when that sequence is
        // ill-formed.
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

std::u32string scalars(std::string_view utf8) {
    const icu::UnicodeString text = fromUTF8(utf8);
    std::u32string out;
    // char32At at a code-point start reads a whole supplementary character, and moveIndex32 steps
    // past both of its code units.
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        out.push_back(static_cast<char32_t>(text.char32At(i)));
    }
    return out;
}

} // namespace q7::Unicode
