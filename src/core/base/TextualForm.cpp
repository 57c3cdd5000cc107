/*
 * Holds text helpers for showing values, and the builder that writes an enumeration case as its
 * name followed by a parenthesised, comma-separated payload. Each field overload turns its value
 * into text and hands it to rendered, which alone joins it onto the growing string; str closes the
 * list.
 */
#include "core/base/TextualForm.hpp"

#include <fmt/format.h>

namespace q7 {

std::string hexByte(std::uint8_t byte) {
    // For 10 this gives "0x0A".
    return fmt::format("0x{:02X}", byte);
}

std::string_view withoutFinalPeriod(std::string_view sentence) {
    // Only one period goes: "Done.." becomes "Done.".
    return sentence.ends_with('.') ? sentence.substr(0, sentence.size() - 1) : sentence;
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

TextualForm::TextualForm(std::string_view caseName) : text_(caseName) {}

TextualForm& TextualForm::field(std::string_view label, std::string_view text) {
    return rendered(label, quoted(text));
}

TextualForm& TextualForm::field(std::string_view label, bool value) {
    return rendered(label, value ? "true" : "false");
}

TextualForm& TextualForm::field(std::string_view label, double value) {
    // Shortest form that reads back to the same double, as "0.5" or "44100.0".
    std::string text = fmt::format("{}", value);
    // fmt prints 44100.0 as "44100", so ".0" is added. A number printed with an exponent, or nan
    // or inf, already reads as non-integer and is left as it is.
    if (text.find_first_of(".eEn") == std::string::npos) {
        text += ".0";
    }
    return rendered(label, text);
}

TextualForm& TextualForm::rendered(std::string_view label, std::string_view text) {
    // The first field opens the parenthesis and each later one is set off by a comma; an empty
    // label writes the value alone.
    text_ += hasFields_ ? ", " : "(";
    hasFields_ = true;
    if (!label.empty()) {
        text_ += label;
        text_ += ": ";
    }
    text_ += text;
    return *this;
}

std::string TextualForm::str() const {
    return hasFields_ ? text_ + ")" : text_;
}

} // namespace q7
