#pragma once

#include "core/turbo/TurboSpeed.hpp"

#include <string>

namespace q7 {

// A decoded TM-1 frame: a speed query, the TM-1's response with its speed, or
// a limit that caps the speed.
struct TurboMessage {
    enum class Kind { response, limit, query };

    Kind kind = Kind::query;
    TurboSpeed speed = TurboSpeed::legacy; // for response and limit; legacy for query

    static TurboMessage response(TurboSpeed speed) { return {Kind::response, speed}; }
    static TurboMessage limit(TurboSpeed speed) { return {Kind::limit, speed}; }
    static TurboMessage query() { return {Kind::query, TurboSpeed::legacy}; }

    std::string textualForm() const;
    friend bool operator==(const TurboMessage&, const TurboMessage&) = default;
};

} // namespace q7
