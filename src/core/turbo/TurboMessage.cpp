/*
 * Renders a decoded message as its kind name, adding the speed's case name for response and limit;
 * a query shows no speed.
 */
#include "core/turbo/TurboMessage.hpp"

#include "core/base/TextualForm.hpp"

namespace q7 {

std::string TurboMessage::textualForm() const {
    switch (kind) {
    case Kind::response: return TextualForm("response").rendered({}, q7::textualForm(speed)).str();
    case Kind::limit: return TextualForm("limit").rendered({}, q7::textualForm(speed)).str();
    case Kind::query: return "query";
    }
    return {};
}

} // namespace q7
