#pragma once

#include <cstdint>
#include <string_view>

namespace q7 {

// How deeply the elements of an XML text nest, found by a quick lexical pass,
// so that a parser that recurses per element can be kept from exhausting the
// stack. The pass stops and returns as soon as the depth exceeds stopAbove,
// and also where a parser would have to give up (an unfinished tag).
//
// It reads the text as libplist's XML reader does, so that it never counts
// less depth than that reader builds: a comment ends at the first "-->", a
// CDATA section at the first "]]>", a processing instruction at the first
// "?>" outside double quotes, a tag or declaration at the first ">" outside
// double quotes and a DOCTYPE's internal subset at the first "]>" outside
// double quotes. Single quotes are not quotes to that reader. A text with a
// NUL byte is outside what the pass follows; callers refuse it first.
std::int64_t xmlElementDepth(std::string_view text, std::int64_t stopAbove);

} // namespace q7
