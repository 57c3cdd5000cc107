#include "model/library/FileNameCollator.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <cstring>
#include <stdexcept>

namespace q7 {

namespace {

// ICU reads the C and POSIX process locales as en_US_POSIX, whose order is
// that of the character codes (every capital letter before every small one)
// whatever the strength; the root locale's order stands in for it.
icu::Locale collationLocale(const std::string& localeName) {
    const icu::Locale locale = localeName.empty() ? icu::Locale::getDefault() : icu::Locale(localeName.c_str());
    if (std::strcmp(locale.getVariant(), "POSIX") == 0 || std::strcmp(locale.getLanguage(), "c") == 0 ||
        std::strcmp(locale.getLanguage(), "posix") == 0) {
        return icu::Locale::getRoot();
    }
    return locale;
}

} // namespace

FileNameCollator::FileNameCollator(const std::string& localeName) {
    const icu::Locale locale = collationLocale(localeName);
    UErrorCode status = U_ZERO_ERROR;
    collator_.reset(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status)) {
        status = U_ZERO_ERROR;
        collator_.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    }
    if (U_FAILURE(status) || !collator_) {
        throw std::runtime_error(std::string("Collator::createInstance failed: ") + u_errorName(status));
    }
    // Secondary strength: accents count, case does not.
    collator_->setStrength(icu::Collator::SECONDARY);
    collator_->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
}

FileNameCollator::~FileNameCollator() = default;

int FileNameCollator::compare(std::string_view a, std::string_view b) const {
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result = collator_->compareUTF8(
        icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
        icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status)) {
        return a.compare(b);
    }
    return static_cast<int>(result);
}

} // namespace q7
