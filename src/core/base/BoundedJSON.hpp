#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

namespace q7 {

// text read as one JSON value; none when it is no JSON, or when arrays and
// objects in it open more than maximumDepth inside one another. The nesting
// is measured before anything is built, so a text that opens millions of
// arrays is refused at once, without a tree or a deep recursion.
std::optional<nlohmann::json> boundedJSON(std::string_view text, std::size_t maximumDepth);

// Whether arrays and objects in text open more than maximumDepth inside one
// another anywhere (brackets inside strings do not count). Stops at the first
// one too many.
bool nestsDeeperThan(std::string_view text, std::size_t maximumDepth);

} // namespace q7
