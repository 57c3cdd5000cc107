/*
 * Gives endpoint records their textual form, JSON conversion and hash. fromProperties maps the
 * platform's optional properties to an endpoint using fixed fallbacks. from_json rejects ids that
 * do not fit a signed 32-bit integer before building the record. The hash mixes every field that
 * operator== compares, so equal endpoints hash alike.
 */
#include "midi/transport/MIDIEndpoint.hpp"

#include "core/base/TextualForm.hpp"

#include <nlohmann/json.hpp>

#include <limits>

namespace q7 {
namespace {

std::string optionalText(const std::optional<std::string>& text) {
    // Absent text renders as nil, which keeps it distinct from a present empty string, which
    // renders quoted.
    return text ? q7::quoted(*text) : std::string("nil");
}

std::string listForm(const std::vector<MIDIEndpoint>& endpoints) {
    std::string text = "[";
    for (const MIDIEndpoint& endpoint : endpoints) {
        // The separator is added only once something follows the opening bracket, so an empty list
        // renders as [].
        text += (text.size() > 1 ? ", " : "") + endpoint.textualForm();
    }
    return text + "]";
}

std::optional<std::string> optionalString(const nlohmann::json& json, const char* key) {
    const auto found = json.find(key);
    // A missing key and an explicit null both read as absent. Any other non-string value makes get
    // throw.
    if (found == json.end() || found->is_null()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

} // namespace

MIDIEndpoint MIDIEndpoint::fromProperties(const MIDIEndpointProperties& properties, std::string fallbackName) {
    // Any nonzero offline value marks the endpoint offline. A missing uniqueID becomes 0.
    return MIDIEndpoint{
        .id = properties.uniqueID.value_or(0),
        .name = properties.displayName.value_or(properties.name.value_or(std::move(fallbackName))),
        .manufacturer = properties.manufacturer,
        .model = properties.model,
        .isOnline = properties.offline.value_or(0) == 0,
    };
}

std::string MIDIEndpoint::textualForm() const {
    return TextualForm("MIDIEndpoint")
        .field("id", id)
        .field("name", name)
        .rendered("manufacturer", optionalText(manufacturer))
        .rendered("model", optionalText(model))
        .field("isOnline", isOnline)
        .str();
}

void to_json(nlohmann::json& json, const MIDIEndpoint& endpoint) {
    json = nlohmann::json::object();
    json["id"] = endpoint.id;
    json["name"] = endpoint.name;
    if (endpoint.manufacturer) {
        json["manufacturer"] = *endpoint.manufacturer;
    }
    if (endpoint.model) {
        json["model"] = *endpoint.model;
    }
    json["isOnline"] = endpoint.isOnline;
}

void from_json(const nlohmann::json& json, MIDIEndpoint& endpoint) {
    const nlohmann::json& id = json.at("id");
    // Unsigned JSON numbers are checked as uint64 so that huge values cannot wrap in an int64
    // read. Signed numbers must lie between INT32_MIN and INT32_MAX. The library reports unsigned
    // values as integers too, so the second branch excludes them. For example, 4294967295 fails,
    // while -1 passes. Floats and non-numbers fail both branches.
    const bool fits = (id.is_number_unsigned() &&
                       id.get<std::uint64_t>() <= std::uint64_t{std::numeric_limits<std::int32_t>::max()}) ||
                      (id.is_number_integer() && !id.is_number_unsigned() &&
                       id.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                       id.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max());
    if (!fits) {
        // Throwing the library's own exception type lets callers handle a bad id the same way as a
        // missing key or a wrong type.
        throw nlohmann::json::type_error::create(302, "MIDI endpoint id must be a signed 32-bit integer", &json);
    }
    endpoint = MIDIEndpoint{
        .id = static_cast<std::int32_t>(id.get<std::int64_t>()),
        .name = json.at("name").get<std::string>(),
        .manufacturer = optionalString(json, "manufacturer"),
        .model = optionalString(json, "model"),
        .isOnline = json.at("isOnline").get<bool>(),
    };
}

std::string MIDIEndpointSnapshot::textualForm() const {
    return TextualForm("MIDIEndpointSnapshot")
        .rendered("inputs", listForm(inputs))
        .rendered("outputs", listForm(outputs))
        .str();
}

} // namespace q7

std::size_t std::hash<q7::MIDIEndpoint>::operator()(const q7::MIDIEndpoint& endpoint) const noexcept {
    // Each field's hash is folded into the seed with a fixed constant and shifts of the seed, so
    // the result depends on field order as well as on the values.
    std::size_t seed = std::hash<std::int32_t>{}(endpoint.id);
    const auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    mix(std::hash<std::string>{}(endpoint.name));
    mix(std::hash<std::optional<std::string>>{}(endpoint.manufacturer));
    mix(std::hash<std::optional<std::string>>{}(endpoint.model));
    mix(std::hash<bool>{}(endpoint.isOnline));
    return seed;
}
