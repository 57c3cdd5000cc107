/*
 * Measures how deeply an XML text's elements nest with one forward scan from each "<" to the end
 * of its markup, without building a tree. The helpers find where comments, CDATA sections,
 * processing instructions and tags end; xmlElementDepth picks one by the markup's opening
 * characters and resumes at the next "<" after it. Start tags raise a running depth, end tags
 * lower it, and the deepest value seen is returned.
 */
#include "core/project/XMLElementDepth.hpp"

#include <algorithm>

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
    // Stops one short of the end so text[i + 1] is always readable; a lone "?" as the last byte
    // leaves notFound.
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
        // A double quote toggles even inside the internal subset, so a quoted "]>" there does not
        // end the DOCTYPE.
        if (c == '"') {
            quoted = !quoted;
        } else if (quoted) {
            continue;
        } else if (inSubset) {
            if (c == ']' && i + 1 < text.size() && text[i + 1] == '>') {
                // Returns the index of the ">" itself, not past it, so callers add one as for a
                // plain ">".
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

} // namespace

std::int64_t xmlElementDepth(std::string_view text, std::int64_t stopAbove) {
    std::int64_t depth = 0;
    std::int64_t deepest = 0;
    // Text before the first "<" is skipped, and a text with no "<" at all yields depth 0.
    std::size_t i = text.find('<');
    while (i != notFound) {
        const std::string_view rest = text.substr(i);
        std::size_t next;
        if (rest.starts_with("<!--")) {
            next = after(text, i + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            next = after(text, i + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            next = afterProcessingInstruction(text, i + 1); // "<?>" is a whole instruction to libplist
        } else if (rest.starts_with("<!")) {
            const std::size_t end = markupEnd(text, i + 2, rest.starts_with("<!DOCTYPE"));
            next = end == notFound ? notFound : end + 1;
        } else {
            const std::size_t end = markupEnd(text, i + 1, false);
            if (end == notFound) {
                // An unfinished tag ends the scan, returning the depth reached so far.
                break;
            }
            if (rest.starts_with("</")) {
                // Clamped at zero so a stray end tag cannot make later start tags count shallower:
                // "</a><b><c>" still gives 2.
                depth = std::max<std::int64_t>(depth - 1, 0);
            } else if (text[end - 1] != '/') {
                deepest = std::max(deepest, ++depth);
                // Returns at the first level past the limit, e.g. 513 for stopAbove 512, so the
                // caller need only compare the result with its limit.
                if (deepest > stopAbove) {
                    break;
                }
            }
            next = end + 1;
        }
        // An unfinished comment, CDATA section, instruction or declaration also ends the scan with
        // the depth so far.
        if (next == notFound) {
            break;
        }
        i = text.find('<', next);
    }
    return deepest;
}

} // namespace q7
