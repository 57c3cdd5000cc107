/*
 * Keeps observers keyed by an increasing token, so removal goes by token and notification runs in
 * the order observers were added.
 */
#include "model/state/Published.hpp"

#include <vector>

namespace q7 {

std::uint64_t AppModelObservation::addObserver(Observer observer) {
    const std::uint64_t token = nextToken_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void AppModelObservation::removeObserver(std::uint64_t token) { observers_.erase(token); }

void AppModelObservation::notify(AppModelProperty property) const {
    // An observer may add or remove observers while it runs.
    std::vector<Observer> current;
    // Snapshot: an observer removed during this round still runs, and one added is first called on
    // the next notify.
    current.reserve(observers_.size());
    for (const auto& entry : observers_) {
        current.push_back(entry.second);
    }
    for (const Observer& observer : current) {
        observer(property);
    }
}

} // namespace q7
