// Checks the lexical depth pass against libplist itself: the tree the parser
// builds must never be deeper than the pass said (one more level is allowed
// for a self-closing innermost element such as <array/>). Texts with a NUL
// are left out: the project reader refuses them before the pass runs.
#include "core/project/XMLElementDepth.hpp"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace {

std::int64_t treeDepth(plist_t root) {
    std::int64_t deepest = 0;
    std::vector<std::pair<plist_t, std::int64_t>> pending{{root, 1}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        if (plist_get_node_type(node) == PLIST_ARRAY) {
            for (std::uint32_t i = 0; i < plist_array_get_size(node); ++i) {
                pending.emplace_back(plist_array_get_item(node, i), depth + 1);
            }
        } else if (plist_get_node_type(node) == PLIST_DICT) {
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
    // The project reader refuses a NUL before the pass runs.
    if (std::memchr(text, 0, size) != nullptr) {
        return 0;
    }
    const std::int64_t scanned = q7::xmlElementDepth({text, size}, std::numeric_limits<std::int64_t>::max());
    plist_t root = nullptr;
    plist_from_xml(text, static_cast<std::uint32_t>(size), &root);
    if (root != nullptr) {
        if (treeDepth(root) > scanned + 1) {
            std::abort();
        }
        plist_free(root);
    }
    return 0;
}
