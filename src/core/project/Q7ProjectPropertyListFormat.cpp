#include "core/project/Q7ProjectPropertyListFormat.hpp"

#include "core/project/Q7ProjectOutput.hpp"
#include "core/project/Q7ProjectPaths.hpp"
#include "core/base/Unicode.hpp"
#include "core/project/XMLOutline.hpp"

#include <plist/plist.h>

#include <clocale>
#include <locale.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace q7::Q7ProjectCodec {
namespace {

constexpr std::string_view binaryPropertyListMagic = "bplist00";

// libplist reads <real> with strtod, which follows LC_NUMERIC; the interface
// runs in the user's locale, where a decimal comma would cut "0.5" short. The
// parse runs in the C locale on this thread only.
class CNumericLocaleScope final {
public:
    CNumericLocaleScope() : c_(::newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr))) {
        if (c_ != static_cast<locale_t>(nullptr)) {
            previous_ = ::uselocale(c_);
        }
    }
    ~CNumericLocaleScope() {
        if (c_ != static_cast<locale_t>(nullptr)) {
            ::uselocale(previous_);
            ::freelocale(c_);
        }
    }
    CNumericLocaleScope(const CNumericLocaleScope&) = delete;
    CNumericLocaleScope& operator=(const CNumericLocaleScope&) = delete;

private:
    locale_t c_;
    locale_t previous_ = static_cast<locale_t>(nullptr);
};

struct PlistFree {
    void operator()(void* node) const noexcept { plist_free(node); }
};
using PlistPointer = std::unique_ptr<void, PlistFree>;

bool isDictionary(plist_t node) { return node != nullptr && plist_get_node_type(node) == PLIST_DICT; }

// The keys of a dictionary node (libplist keeps the last of repeated keys).
std::vector<std::string> keys(plist_t dictionary) {
    std::vector<std::string> result;
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(dictionary, &iterator);
    while (true) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(dictionary, iterator, &key, &value);
        if (key == nullptr) {
            break;
        }
        result.emplace_back(key);
        std::free(key);
    }
    std::free(iterator);
    return result;
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view key) {
    return std::find(set.begin(), set.end(), key) != set.end();
}

// The dictionary's keys include every required key and lie within the
// allowed ones.
template <std::size_t R, std::size_t A>
bool hasKeySet(plist_t dictionary, const std::array<std::string_view, R>& required,
               const std::array<std::string_view, A>& allowed) {
    if (!isDictionary(dictionary)) {
        return false;
    }
    const std::vector<std::string> present = keys(dictionary);
    const auto isPresent = [&present](std::string_view key) {
        return std::find(present.begin(), present.end(), key) != present.end();
    };
    return std::all_of(required.begin(), required.end(), isPresent) &&
           std::all_of(present.begin(), present.end(), [&allowed](const std::string& key) {
               return contains(allowed, key);
           });
}

plist_t item(plist_t dictionary, std::string_view key) {
    return plist_dict_get_item(dictionary, std::string(key).c_str());
}

// A number that is not a boolean and whose value is exactly a signed 64-bit
// integer. libplist keeps every integer as 64 bits without its sign; the text
// of every integer was checked to lie in the signed range, so those bits are
// the value written.
std::optional<std::int64_t> exactInteger(plist_t node) {
    if (node == nullptr) {
        return std::nullopt;
    }
    switch (plist_get_node_type(node)) {
    case PLIST_UINT: {
        std::uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return static_cast<std::int64_t>(value);
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        constexpr double twoToThe63 = 9223372036854775808.0;
        if (!std::isfinite(value) || value < -twoToThe63 || value >= twoToThe63) {
            return std::nullopt;
        }
        const auto integer = static_cast<std::int64_t>(value);
        if (static_cast<double>(integer) != value) {
            return std::nullopt;
        }
        return integer;
    }
    default: return std::nullopt;
    }
}

std::int64_t requiredExactInteger(plist_t node) {
    const std::optional<std::int64_t> value = exactInteger(node);
    if (!value) {
        throw Q7ProjectCodecError::invalidPropertyListSchema();
    }
    return *value;
}

// The input as text for libplist's XML reader.
std::string_view xmlText(ByteSpan bytes) {
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw Q7ProjectCodecError::invalidPropertyList();
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.starts_with(binaryPropertyListMagic)) {
        // libplist's binary reader recurses once per nesting level without a
        // bound, so a crafted binary list could exhaust the stack. Such a
        // file cannot be a project either way.
        throw Q7ProjectCodecError::nonXMLPropertyList();
    }
    // XML cannot hold a NUL, and libplist reads markup around one in ways
    // the outline does not follow.
    if (text.find('\0') != std::string_view::npos) {
        throw Q7ProjectCodecError::invalidPropertyList();
    }
    return text;
}

PlistPointer parsedXML(std::string_view text, const XMLOutline& outline) {
    // libplist frees its tree recursively, also when it gives up half-way.
    if (outline.depth > maximumPropertyListElementDepth) {
        throw Q7ProjectCodecError::invalidPropertyList();
    }
    // libplist would hang every later top-level element under the first.
    if (outline.topLevelElementCount > 1) {
        throw Q7ProjectCodecError::invalidPropertyList();
    }
    plist_t root = nullptr;
    {
        const CNumericLocaleScope numbers;
        plist_from_xml(text.data(), static_cast<std::uint32_t>(text.size()), &root);
    }
    if (root == nullptr) {
        throw Q7ProjectCodecError::invalidPropertyList();
    }
    return PlistPointer(root);
}

// libplist reads a number out of any text; a value is only taken as written
// when its text is a plain number.
bool isPlainNumber(const XMLNumberElement& number) {
    if (!number.text) {
        return false;
    }
    return number.kind == XMLNumberElement::Kind::integer ? isPlainXMLInteger(*number.text)
                                                          : isPlainXMLReal(*number.text);
}

Q7LoopMode loopMode(std::int64_t value, std::int64_t itemIndex) {
    if (value < 0 || value > 2) {
        throw Q7ProjectCodecError::invalidMode(itemIndex, Q7ProjectModeField::loop, value);
    }
    return *q7LoopMode(static_cast<std::uint8_t>(value));
}

Q7StereoMode stereoMode(std::int64_t value, std::int64_t itemIndex) {
    if (value < 0 || value > 2) {
        throw Q7ProjectCodecError::invalidMode(itemIndex, Q7ProjectModeField::stereo, value);
    }
    return *q7StereoMode(static_cast<std::uint8_t>(value));
}

StoredItem parseRow(plist_t row, std::int64_t itemIndex, const Limits& limits) {
    if (!hasKeySet(row, requiredRowPropertyListKeys, allowedRowPropertyListKeys)) {
        throw Q7ProjectCodecError::invalidPropertyListSchema();
    }
    const plist_t file = item(row, "File");
    if (plist_get_node_type(file) != PLIST_STRING) {
        throw Q7ProjectCodecError::invalidPropertyListSchema();
    }
    std::uint64_t length = 0;
    const char* characters = plist_get_string_ptr(file, &length);
    if (characters == nullptr || length == 0) {
        throw Q7ProjectCodecError::invalidPropertyListSchema();
    }
    // Kept whole, also past a NUL, so that the path rules refuse it.
    std::string path(characters, static_cast<std::size_t>(length));
    const auto byteCount = static_cast<std::int64_t>(path.size());
    if (byteCount > limits.maximumPathBytes) {
        throw Q7ProjectCodecError::pathByteLimitExceeded(itemIndex, limits.maximumPathBytes, byteCount);
    }
    // libplist turns a character reference to a lone surrogate into bytes
    // that are not UTF-8.
    if (!Unicode::isValidUTF8(path)) {
        throw Q7ProjectCodecError::invalidUTF8(itemIndex);
    }
    const std::int64_t loop = requiredExactInteger(item(row, "Loop"));
    const std::int64_t stereo = requiredExactInteger(item(row, "Stereo"));
    return {std::move(path), byteCount, loopMode(loop, itemIndex), stereoMode(stereo, itemIndex)};
}

bool isXMLCharacter(char32_t c) {
    return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

std::string integerElement(std::uint8_t value) {
    return "\t\t\t<integer>" + std::to_string(value) + "</integer>\n";
}

} // namespace

std::vector<StoredItem> parsePropertyList(ByteSpan bytes, const Limits& limits) {
    const std::string_view text = xmlText(bytes);
    const XMLOutline outline = xmlOutline(text, maximumPropertyListElementDepth);
    const PlistPointer root = parsedXML(text, outline);
    if (!std::all_of(outline.numbers.begin(), outline.numbers.end(), isPlainNumber)) {
        throw Q7ProjectCodecError::invalidPropertyListSchema();
    }
    if (!hasKeySet(root.get(), allowedRootPropertyListKeys, allowedRootPropertyListKeys)) {
        throw Q7ProjectCodecError::invalidPropertyListSchema();
    }
    if (requiredExactInteger(item(root.get(), "Version")) != 1) {
        throw Q7ProjectCodecError::unsupportedPropertyListVersion();
    }
    const plist_t rows = item(root.get(), "File Array");
    if (plist_get_node_type(rows) != PLIST_ARRAY) {
        throw Q7ProjectCodecError::invalidPropertyListSchema();
    }
    const std::int64_t rowCount = plist_array_get_size(rows);
    if (rowCount > limits.maximumRows) {
        throw Q7ProjectCodecError::rowLimitExceeded(limits.maximumRows, rowCount);
    }
    std::vector<StoredItem> items;
    items.reserve(static_cast<std::size_t>(rowCount));
    for (std::int64_t i = 0; i < rowCount; ++i) {
        items.push_back(parseRow(plist_array_get_item(rows, static_cast<std::uint32_t>(i)), i, limits));
    }
    return items;
}

Bytes encodePropertyList(const Q7Project& project, const std::filesystem::path& projectDirectory,
                         const Limits& limits) {
    LimitedOutput output(limits.maximumTotalBytes);
    output.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    output.append("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" ");
    output.append("\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n");
    output.append("<plist version=\"1.0\">\n<dict>\n");
    output.append("\t<key>Version</key>\n\t<integer>1</integer>\n");
    output.append("\t<key>File Array</key>\n\t<array>\n");
    for (std::size_t i = 0; i < project.items.size(); ++i) {
        const Q7ProjectItem& projectItem = project.items[i];
        const auto itemIndex = static_cast<std::int64_t>(i);
        const std::string path = checkedStoredPath(projectItem.fileURL, projectDirectory, itemIndex, limits);
        const std::u32string scalars = Unicode::scalars(path);
        if (!std::all_of(scalars.begin(), scalars.end(), isXMLCharacter)) {
            throw Q7ProjectCodecError::invalidXMLCharacter(itemIndex);
        }
        output.append("\t\t<dict>\n");
        output.append("\t\t\t<key>File</key>\n");
        output.append("\t\t\t<string>" + escapedXMLText(path) + "</string>\n");
        output.append("\t\t\t<key>Loop</key>\n");
        output.append(integerElement(rawValue(projectItem.loopMode)));
        output.append("\t\t\t<key>Stereo</key>\n");
        output.append(integerElement(rawValue(projectItem.stereoMode)));
        output.append("\t\t</dict>\n");
    }
    output.append("\t</array>\n</dict>\n</plist>\n");
    return output.take();
}

std::string escapedXMLText(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&apos;"; break;
        case '\r': escaped += "&#13;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

} // namespace q7::Q7ProjectCodec
