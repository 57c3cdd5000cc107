#include "model/state/AppModel.hpp"

#include <fmt/format.h>

namespace q7 {

std::optional<TurboSpeed> AppModel::turboSpeed(AppPreferences::TurboLimit limit) noexcept {
    return q7::turboSpeed(limit);
}

std::string AppModel::turboStatusFor(TurboSpeed speed) {
    if (speed == TurboSpeed::legacy || speed == TurboSpeed::x1) {
        return "1x";
    }
    // The multipliers have at most one fraction digit; the same digits in every locale.
    return fmt::format("{:g}x", multiplier(speed));
}

std::string AppModel::turboActivationStatus(TurboSpeed speed) {
    if (speed == TurboSpeed::legacy || speed == TurboSpeed::x1) {
        return "Normal MIDI active at 1x";
    }
    return "Turbo active at " + turboStatusFor(speed);
}

// Negotiation and detection are filled in with the Turbo coordination.
void AppModel::resetTurboForRouteChange() {}

void AppModel::detectExistingTurboIfPossible() {}

} // namespace q7
