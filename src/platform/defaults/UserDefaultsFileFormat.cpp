/*
 * Converts between JSON and settings: parsed and serialized handle the whole file text, decoded
 * and encoded handle one entry. Each entry is an object whose single member's name is its type
 * tag. Decoding yields none for anything out of range or of unknown shape, so callers can pass
 * over it instead of failing.
 */
#include "platform/defaults/UserDefaultsFileFormat.hpp"

#include "core/base/Base64.hpp"
#include "core/base/BoundedJSON.hpp"
#include "core/base/Unicode.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace q7::UserDefaultsFileFormat {
namespace {

using json = nlohmann::json;

// Writing nests recursively, and a tree takes memory for every level: a bound
// keeps a hand-made file from exhausting either.
constexpr std::size_t maximumDepth = 256;

// 2^53 is 9007199254740992; every whole number up to this magnitude converts to double exactly, so
// 9007199254740993 is refused rather than rounded.
constexpr std::int64_t largestExactWholeReal = std::int64_t{1} << 53;

// The one member of a tagged entry; none when entry is not an object with exactly one member.
std::optional<std::pair<std::string, const json*>> tagged(const json& entry) {
    if (!entry.is_object() || entry.size() != 1) {
        return std::nullopt;
    }
    const auto member = entry.begin();
    return std::pair<std::string, const json*>(member.key(), &member.value());
}

std::optional<UserDefaultsValue> decodedInteger(const json& number) {
    if (number.is_number_unsigned()) {
        const auto value = number.get<std::uint64_t>();
        // A number such as 9223372036854775808 parses as unsigned and exceeds the int64 maximum,
        // so it is refused rather than wrapped to a negative.
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(value);
    }
    if (number.is_number_integer()) {
        return number.get<std::int64_t>();
    }
    return std::nullopt;
}

std::optional<UserDefaultsValue> decodedReal(const json& real) {
    if (real.is_number_float()) {
        // Only the strings stand for non-finite values, as only they are ever written.
        const auto value = real.get<double>();
        return std::isfinite(value) ? std::optional<UserDefaultsValue>(value) : std::nullopt;
    }
    if (real.is_number_integer()) {
        const auto whole = decodedInteger(real);
        if (whole && std::get<std::int64_t>(*whole) >= -largestExactWholeReal &&
            std::get<std::int64_t>(*whole) <= largestExactWholeReal) {
            return static_cast<double>(std::get<std::int64_t>(*whole));
        }
        return std::nullopt;
    }
    if (real == "Infinity") {
        return std::numeric_limits<double>::infinity();
    }
    if (real == "-Infinity") {
        return -std::numeric_limits<double>::infinity();
    }
    if (real == "NaN") {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return std::nullopt;
}

std::optional<Bytes> decodedBase64(const json& text) {
    if (!text.is_string()) {
        return std::nullopt;
    }
    return Base64::decoded(text.get_ref<const std::string&>());
}

json encodedReal(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "Infinity" : "-Infinity";
    }
    return value;
}

json encodedString(const std::string& text) {
    // Text that is not UTF-8 cannot be a JSON string, so its raw bytes go into base 64 under
    // stringData, which decoded turns back into a std::string, not Bytes.
    if (Unicode::isValidUTF8(text)) {
        return {{"string", text}};
    }
    const auto bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    return {{"stringData", Base64::encoded(ByteSpan(bytes, text.size()))}};
}

} // namespace

std::optional<nlohmann::json> parsed(std::string_view text) {
    // boundedJSON applies maximumDepth while parsing; valid JSON such as a top-level array or
    // number is still refused by the object check.
    auto entries = boundedJSON(text, maximumDepth);
    if (!entries || !entries->is_object()) {
        return std::nullopt;
    }
    return entries;
}

std::string serialized(const nlohmann::json& entries) {
    // Writes one entry per line by hand, with an empty object giving "{}" and a line feed; keys go
    // through json(key).dump() so they are quoted and escaped.
    std::string text = "{";
    for (auto member = entries.begin(); member != entries.end(); ++member) {
        text += member == entries.begin() ? "\n  " : ",\n  ";
        text += json(member.key()).dump() + ": " + member.value().dump();
    }
    return text + (entries.empty() ? "}\n" : "\n}\n");
}

std::optional<UserDefaultsValue> decoded(const nlohmann::json& entry) {
    const auto member = tagged(entry);
    if (!member) {
        return std::nullopt;
    }
    const auto& [tag, content] = *member;
    // Tag and content must agree: {"boolean":1} or {"string":5} fall through to none, as does any
    // unknown tag.
    if (tag == "boolean" && content->is_boolean()) {
        return content->get<bool>();
    }
    if (tag == "integer") {
        return decodedInteger(*content);
    }
    if (tag == "real") {
        return decodedReal(*content);
    }
    if (tag == "string" && content->is_string()) {
        return content->get<std::string>();
    }
    if (tag == "stringData") {
        if (const auto bytes = decodedBase64(*content)) {
            return std::string(bytes->begin(), bytes->end());
        }
    }
    if (tag == "data") {
        if (auto bytes = decodedBase64(*content)) {
            return std::move(*bytes);
        }
    }
    return std::nullopt;
}

nlohmann::json encoded(const UserDefaultsValue& value) {
    struct Encoder {
        json operator()(bool boolean) const { return {{"boolean", boolean}}; }
        json operator()(std::int64_t integer) const { return {{"integer", integer}}; }
        json operator()(double real) const { return {{"real", encodedReal(real)}}; }
        json operator()(const std::string& text) const { return encodedString(text); }
        json operator()(const Bytes& bytes) const { return {{"data", Base64::encoded(bytes)}}; }
    };
    // std::visit picks the overload by the variant's alternative, so an int64 is written as
    // integer and a double as real even when it is whole.
    return std::visit(Encoder{}, value);
}

bool isStorableKey(std::string_view key) { return Unicode::isValidUTF8(key); }

} // namespace q7::UserDefaultsFileFormat
