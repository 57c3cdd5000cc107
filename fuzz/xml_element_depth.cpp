// Checks the lexical outline of the file-list reader against libplist itself,
// on every text that the reader would hand to libplist (no NUL, at most one
// top-level element):
// - the tree libplist builds is never deeper than the outline said (one more
//   level is allowed for a self-closing innermost element such as <array/>);
// - when the outline found every number text plain, each number in the tree
//   is the value of one of those texts, so the reader sees every number
//   libplist reads and libplist reads plain texts as they are written.
// libplist is not instrumented, so the fuzzer sees its parsing only through
// this file: the walk below branches on every kind of node it builds and
// compares every number it read, which turns each new shape into coverage.
#include "core/project/XMLOutline.hpp"

#include <plist/plist.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using q7::XMLNumberElement;

struct Numbers {
    std::multiset<std::int64_t> integers;
    std::multiset<double> reals;
};

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\r\n";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// The value of a plain integer text.
std::int64_t integerValue(std::string_view text) {
    std::string digits(trimmed(text));
    if (digits.front() == '+') {
        digits.erase(0, 1);
    }
    std::int64_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
}

// The values of the outline's number texts when every one is plain.
std::optional<Numbers> plainNumbers(const std::vector<XMLNumberElement>& elements) {
    Numbers numbers;
    for (const XMLNumberElement& element : elements) {
        if (element.kind == XMLNumberElement::Kind::integer) {
            if (!element.text || !q7::isPlainXMLInteger(*element.text)) {
                return std::nullopt;
            }
            numbers.integers.insert(integerValue(*element.text));
        } else {
            if (!element.text || !q7::isPlainXMLReal(*element.text)) {
                return std::nullopt;
            }
            numbers.reals.insert(std::strtod(std::string(*element.text).c_str(), nullptr));
        }
    }
    return numbers;
}

template <typename T>
void takeOrAbort(std::multiset<T>& values, T value) {
    const auto found = values.find(value);
    if (found == values.end()) {
        std::abort();
    }
    values.erase(found);
}

// Walks the tree; returns its depth and takes each number it holds out of
// expected, when there is a list to take them from.
std::int64_t walk(plist_t root, std::optional<Numbers>& expected) {
    std::int64_t deepest = 0;
    std::vector<std::pair<plist_t, std::int64_t>> pending{{root, 1}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        switch (plist_get_node_type(node)) {
        case PLIST_ARRAY:
            for (std::uint32_t i = 0; i < plist_array_get_size(node); ++i) {
                pending.emplace_back(plist_array_get_item(node, i), depth + 1);
            }
            break;
        case PLIST_DICT: {
            plist_dict_iter iterator = nullptr;
            plist_dict_new_iter(node, &iterator);
            while (true) {
                char* key = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item(node, iterator, &key, &value);
                if (value == nullptr) {
                    break;
                }
                std::free(key);
                pending.emplace_back(value, depth + 1);
            }
            std::free(iterator);
            break;
        }
        case PLIST_UINT:
            if (expected) {
                std::uint64_t bits = 0;
                plist_get_uint_val(node, &bits);
                takeOrAbort(expected->integers, static_cast<std::int64_t>(bits));
            }
            break;
        case PLIST_REAL:
            if (expected) {
                double value = 0;
                plist_get_real_val(node, &value);
                takeOrAbort(expected->reals, value);
            }
            break;
        default: break;
        }
    }
    return deepest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > std::numeric_limits<std::uint32_t>::max()) {
        return 0;
    }
    const char* text = reinterpret_cast<const char*>(data);
    // The reader refuses a NUL before the outline is taken.
    if (std::memchr(text, 0, size) != nullptr) {
        return 0;
    }
    const q7::XMLOutline outline = q7::xmlOutline({text, size}, std::numeric_limits<std::int64_t>::max());
    // The reader refuses more than one top-level element before libplist parses.
    if (outline.topLevelElementCount > 1) {
        return 0;
    }
    std::optional<Numbers> numbers = plainNumbers(outline.numbers);
    plist_t root = nullptr;
    plist_from_xml(text, static_cast<std::uint32_t>(size), &root);
    if (root != nullptr) {
        if (walk(root, numbers) > outline.depth + 1) {
            std::abort();
        }
        plist_free(root);
    }
    return 0;
}
