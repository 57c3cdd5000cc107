#include "core/project/XMLOutline.hpp"

#include <algorithm>
#include <charconv>
#include <string>

namespace q7 {
namespace {

constexpr std::size_t notFound = std::string_view::npos;

// The position just after the terminator, or notFound.
std::size_t after(std::string_view text, std::size_t from, std::string_view terminator) {
    const std::size_t at = text.find(terminator, from);
    return at == notFound ? notFound : at + terminator.size();
}

// The position just after the first "?>" outside double quotes, or notFound.
std::size_t afterProcessingInstruction(std::string_view text, std::size_t from) {
    bool quoted = false;
    for (std::size_t i = from; i + 1 < text.size(); ++i) {
        if (text[i] == '"') {
            quoted = !quoted;
        } else if (!quoted && text[i] == '?' && text[i + 1] == '>') {
            return i + 2;
        }
    }
    return notFound;
}

// The position of the ">" that ends a tag or declaration, or notFound.
// A DOCTYPE's internal subset, from "[", ends only at "]>".
std::size_t markupEnd(std::string_view text, std::size_t from, bool isDoctype) {
    bool quoted = false;
    bool inSubset = false;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (quoted) {
            continue;
        } else if (inSubset) {
            if (c == ']' && i + 1 < text.size() && text[i + 1] == '>') {
                return i + 1;
            }
        } else if (isDoctype && c == '[') {
            inSubset = true;
        } else if (c == '>') {
            return i;
        }
    }
    return notFound;
}

// One piece of markup: a tag, or something else (a comment, a CDATA section,
// a processing instruction, a declaration).
struct Markup {
    enum class Kind { startTag, endTag, emptyTag, other };
    Kind kind = Kind::other;
    std::string_view name; // of a tag
    std::size_t begin = 0; // at its "<"
    std::size_t end = 0;   // just after it
};

std::string_view tagName(std::string_view text, std::size_t from) {
    return text.substr(from, text.find_first_of(" \t\r\n/>", from) - from);
}

// Calls visit with each piece of markup in text order while visit returns
// true. Stops before markup that never ends.
template <typename Visit>
void forEachMarkup(std::string_view text, Visit visit) {
    std::size_t i = text.find('<');
    while (i != notFound) {
        const std::string_view rest = text.substr(i);
        Markup markup;
        markup.begin = i;
        if (rest.starts_with("<!--")) {
            markup.end = after(text, i + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            markup.end = after(text, i + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            markup.end = afterProcessingInstruction(text, i + 1); // "<?>" is a whole instruction to libplist
        } else if (rest.starts_with("<!")) {
            const std::size_t close = markupEnd(text, i + 2, rest.starts_with("<!DOCTYPE"));
            markup.end = close == notFound ? notFound : close + 1;
        } else {
            const std::size_t close = markupEnd(text, i + 1, false);
            if (close == notFound) {
                return;
            }
            if (rest.starts_with("</")) {
                markup.kind = Markup::Kind::endTag;
                markup.name = tagName(text, i + 2);
            } else {
                markup.kind = text[close - 1] == '/' ? Markup::Kind::emptyTag : Markup::Kind::startTag;
                markup.name = tagName(text, i + 1);
            }
            markup.end = close + 1;
        }
        if (markup.end == notFound || !visit(markup)) {
            return;
        }
        i = text.find('<', markup.end);
    }
}

std::optional<XMLNumberElement::Kind> numberKind(std::string_view tag) {
    if (tag == "integer") {
        return XMLNumberElement::Kind::integer;
    }
    if (tag == "real") {
        return XMLNumberElement::Kind::real;
    }
    return std::nullopt;
}

// A number element whose start tag has been read.
struct OpenNumber {
    XMLNumberElement::Kind kind;
    std::string_view name;
    std::size_t contentBegin;
};

// The element as the markup after its start tag leaves it: text alone when
// that markup is its own end tag.
XMLNumberElement closed(const OpenNumber& open, const Markup& next, std::string_view text) {
    if (next.kind == Markup::Kind::endTag && next.name == open.name) {
        return {open.kind, text.substr(open.contentBegin, next.begin - open.contentBegin)};
    }
    return {open.kind, std::nullopt};
}

bool isXMLSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isXMLSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isXMLSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The number of digits at the front of text, which are removed.
std::size_t takeDigits(std::string_view& text) {
    const auto end = std::find_if_not(text.begin(), text.end(), isDigit);
    const auto count = static_cast<std::size_t>(end - text.begin());
    text.remove_prefix(count);
    return count;
}

void takeSign(std::string_view& text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        text.remove_prefix(1);
    }
}

} // namespace

XMLOutline xmlOutline(std::string_view text, std::int64_t stopAboveDepth) {
    XMLOutline outline;
    std::int64_t depth = 0;
    std::int64_t depthWithoutPlist = 0; // the depth, counting no <plist>
    std::optional<OpenNumber> open;
    forEachMarkup(text, [&](const Markup& markup) {
        if (open) {
            outline.numbers.push_back(closed(*open, markup, text));
            open.reset();
        }
        const bool isPlist = markup.name == "plist";
        const std::optional<XMLNumberElement::Kind> number = numberKind(markup.name);
        switch (markup.kind) {
        case Markup::Kind::startTag:
            outline.depth = std::max(outline.depth, ++depth);
            if (!isPlist) {
                outline.topLevelElementCount += depthWithoutPlist == 0 ? 1 : 0;
                ++depthWithoutPlist;
            }
            if (number) {
                open = OpenNumber{*number, markup.name, markup.end};
            }
            break;
        case Markup::Kind::emptyTag:
            if (!isPlist) {
                outline.topLevelElementCount += depthWithoutPlist == 0 ? 1 : 0;
            }
            if (number) {
                outline.numbers.push_back({*number, std::nullopt});
            }
            break;
        case Markup::Kind::endTag:
            depth = std::max<std::int64_t>(depth - 1, 0); // closings never bank depth
            if (!isPlist) {
                depthWithoutPlist = std::max<std::int64_t>(depthWithoutPlist - 1, 0);
            }
            break;
        case Markup::Kind::other: break;
        }
        return outline.depth <= stopAboveDepth;
    });
    if (open) {
        outline.numbers.push_back({open->kind, std::nullopt});
    }
    return outline;
}

bool isPlainXMLInteger(std::string_view text) {
    text = trimmed(text);
    const bool negative = text.starts_with('-');
    takeSign(text);
    if (text.empty() || (text.size() > 1 && text.front() == '0') || !std::all_of(text.begin(), text.end(), isDigit)) {
        return false;
    }
    // Beyond the signed 64-bit range from_chars reports the value out of range.
    const std::string digits = (negative ? "-" : "") + std::string(text);
    std::int64_t value = 0;
    return std::from_chars(digits.data(), digits.data() + digits.size(), value).ec == std::errc{};
}

bool isPlainXMLReal(std::string_view text) {
    text = trimmed(text);
    takeSign(text);
    std::size_t digits = takeDigits(text);
    if (text.starts_with('.')) {
        text.remove_prefix(1);
        digits += takeDigits(text);
    }
    if (digits == 0) {
        return false;
    }
    if (text.starts_with('e') || text.starts_with('E')) {
        text.remove_prefix(1);
        takeSign(text);
        if (takeDigits(text) == 0) {
            return false;
        }
    }
    return text.empty();
}

} // namespace q7
