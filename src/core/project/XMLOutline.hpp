#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace q7 {

// The content of an <integer> or <real> element.
struct XMLNumberElement {
    enum class Kind { integer, real };
    Kind kind;
    // The content when it is text alone; none for an empty element and for
    // content with markup (a comment, a CDATA section) in it.
    std::optional<std::string_view> text;

    friend bool operator==(const XMLNumberElement&, const XMLNumberElement&) = default;
};

// What a quick lexical pass over an XML text finds before libplist's XML
// reader parses it, so that the text can be refused where that reader would
// recurse too deeply or build something other than what the text shows.
//
// The pass reads the text as that reader does, so that it never counts less
// than the reader builds: a comment ends at the first "-->", a CDATA section
// at the first "]]>", a processing instruction at the first "?>" outside
// double quotes, a tag or declaration at the first ">" outside double quotes
// and a DOCTYPE's internal subset at the first "]>" outside double quotes.
// Single quotes are not quotes to that reader. It stops where the reader
// would have to give up (an unfinished tag). A text with a NUL byte is
// outside what the pass follows; callers refuse it first.
struct XMLOutline {
    // How deeply the elements nest. The pass stops as soon as this exceeds
    // the limit it was given.
    std::int64_t depth = 0;
    // Elements inside no other element. <plist> counts as no element: the
    // reader reads through it wherever it stands. The reader makes the first
    // of several such elements the parent of the others, so a text with more
    // than one is not read as it is written.
    std::int64_t topLevelElementCount = 0;
    // Every <integer> and <real> element, in text order.
    std::vector<XMLNumberElement> numbers;
};

XMLOutline xmlOutline(std::string_view text, std::int64_t stopAboveDepth);

// Whether the reader takes the content of an <integer> element for exactly
// the number it shows: an optional sign and decimal digits, with white space
// around. A leading zero is refused (the reader takes 010 as octal 8 and 0x10
// as 16), and so is a value outside the signed 64-bit range (the reader
// wraps or clamps it), text after the digits (it reads 1x as 1) and an empty
// content (it reads that as 0).
bool isPlainXMLInteger(std::string_view text);

// Whether the content of a <real> element is a decimal number: an optional
// sign, digits with an optional fraction, an optional exponent, white space
// around. The reader would also take words such as nan, hexadecimal forms,
// and read anything else as 0.
bool isPlainXMLReal(std::string_view text);

} // namespace q7
