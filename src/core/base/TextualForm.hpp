#pragma once

#include <concepts>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace q7 {

// "0x%02X": a byte as two upper-case hexadecimal digits.
std::string hexByte(std::uint8_t byte);

// A string in double quotes, with quotes, backslashes and control characters escaped.
std::string quoted(std::string_view text);

// A sentence without its closing period, for text that continues it or sets it in parentheses.
std::string_view withoutFinalPeriod(std::string_view sentence);

template <typename T>
concept HasTextualForm = requires(const T& value) {
    { value.textualForm() } -> std::convertible_to<std::string>;
};

// Builds the default textual form of an enumeration value: the case name, then
// "(label: value, ...)" when it has a payload. Strings appear in double quotes,
// numbers in plain decimal, nested values in their own textual form.
//   TextualForm("checksumMismatch").field("expected", 5).field("actual", 6).str()
//   == "checksumMismatch(expected: 5, actual: 6)"
class TextualForm final {
public:
    explicit TextualForm(std::string_view caseName);

    TextualForm& field(std::string_view label, std::string_view text);
    TextualForm& field(std::string_view label, const char* text) { return field(label, std::string_view(text)); }
    TextualForm& field(std::string_view label, const std::string& text) { return field(label, std::string_view(text)); }
    TextualForm& field(std::string_view label, bool value);
    TextualForm& field(std::string_view label, double value);
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    TextualForm& field(std::string_view label, T value) {
        return rendered(label, std::to_string(value));
    }
    template <HasTextualForm T>
    TextualForm& field(std::string_view label, const T& value) {
        return rendered(label, value.textualForm());
    }

    // An unlabelled payload value: "unexpectedStatus(144)".
    template <typename T>
    TextualForm& value(const T& v) { return field({}, v); }

    // A payload already written in textual form.
    TextualForm& rendered(std::string_view label, std::string_view text);

    std::string str() const;

private:
    std::string text_;
    bool hasFields_ = false;
};

// Lets GoogleTest and streams show any value that has a textual form.
template <HasTextualForm T>
std::ostream& operator<<(std::ostream& out, const T& value) {
    return out << value.textualForm();
}

} // namespace q7
