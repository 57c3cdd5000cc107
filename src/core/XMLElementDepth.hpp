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
// less depth than that reader builds: comments, CDATA sections and
// processing instructions are skipped; a tag or declaration ends at the first
// ">" outside double quotes; a DOCTYPE's internal subset ends at its closing
// "]", with either kind of quote honoured inside it.
std::int64_t xmlElementDepth(std::string_view text, std::int64_t stopAbove);

} // namespace q7
