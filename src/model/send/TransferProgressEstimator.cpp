/*
 * Estimates send rate and time left from samples of time and bytes done. update clamps its input
 * and keeps the highest byte count seen. It records a sample once enough time has passed or the
 * send is done. updateRate blends the rate between the window's oldest and newest samples into the
 * previous rate.
 */
#include "model/send/TransferProgressEstimator.hpp"

#include <algorithm>
#include <cmath>

namespace q7 {

TransferProgressEstimator TransferProgressEstimator::startingAt(double time) {
    TransferProgressEstimator estimator;
    estimator.samples.push_back({time, 0});
    return estimator;
}

TransferProgressEstimate TransferProgressEstimator::update(double completedBytes, double totalBytes, double time) {
    // A NaN or sub-1 total becomes at least 1, so completion and the clamp below stay defined.
    const double total = std::isnan(totalBytes) ? 1.0 : std::max(totalBytes, 1.0);
    const double completed = std::isnan(completedBytes) ? 0.0 : std::clamp(completedBytes, 0.0, total);

    double previousHighest = highestCompletedBytes;
    // An estimator without samples, e.g. a default-constructed one, starts over here and drops any
    // earlier rate and highest count.
    if (samples.empty()) {
        samples.push_back({time, 0});
        currentBytesPerSecond.reset();
        previousHighest = 0;
    }
    highestCompletedBytes = std::max(previousHighest, completed);
    const bool isComplete = highestCompletedBytes >= total;

    const Sample last = samples.back();
    // A time going backwards is held at the last sample's time. An equal time overwrites the last
    // sample instead of adding one.
    const double now = std::max(time, last.time);
    if (now - last.time >= minimumSampleInterval || isComplete) {
        if (now == last.time) {
            samples.back() = {now, highestCompletedBytes};
        } else {
            samples.push_back({now, highestCompletedBytes});
        }
        updateRate(isComplete);
    }

    if (currentBytesPerSecond && *currentBytesPerSecond > 0) {
        return {currentBytesPerSecond, std::max(total - highestCompletedBytes, 0.0) / *currentBytesPerSecond};
    }
    return {};
}

void TransferProgressEstimator::updateRate(bool isComplete) {
    if (samples.empty()) {
        return;
    }
    // Samples leave only while more than two remain and the second-oldest is a full window older
    // than the newest.
    while (samples.size() > 2 && samples.back().time - samples[1].time >= window) {
        samples.erase(samples.begin());
    }
    const Sample& oldest = samples.front();
    const Sample& newest = samples.back();
    const double span = newest.time - oldest.time;
    if (span <= 0 || (span < minimumSpan && !isComplete)) {
        return;
    }
    const double delta = newest.completedBytes - oldest.completedBytes;
    if (delta <= 0 || !std::isfinite(delta / span)) {
        currentBytesPerSecond.reset();
        return;
    }
    const double instant = delta / span;
    // Example: an old rate of 1000 and a new measurement of 2000 give 0.1·2000 + 0.9·1000 = 1100
    // bytes/s.
    currentBytesPerSecond =
        currentBytesPerSecond ? smoothing * instant + (1 - smoothing) * *currentBytesPerSecond : instant;
}

} // namespace q7
