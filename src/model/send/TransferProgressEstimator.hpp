#pragma once

#include <optional>
#include <vector>

namespace q7 {

// The smoothed rate and the time left, both present or both absent.
struct TransferProgressEstimate {
    std::optional<double> bytesPerSecond;
    std::optional<double> secondsRemaining;

    friend bool operator==(const TransferProgressEstimate&, const TransferProgressEstimate&) = default;
};

// The send rate over a sliding window of samples, smoothed, and the time
// remaining from it. Completed bytes never go down and time never goes back.
struct TransferProgressEstimator {
    struct Sample {
        double time = 0;
        double completedBytes = 0;

        friend bool operator==(const Sample&, const Sample&) = default;
    };

    // Samples closer together than this are not recorded (except at completion).
    static constexpr double minimumSampleInterval = 0.1;
    // The oldest samples leave the window once the second-oldest is this old.
    static constexpr double window = 8.0;
    // No rate is shown until the samples span this long (or the send completes).
    static constexpr double minimumSpan = 2.0;
    // Weight of a new measurement in the smoothed rate.
    static constexpr double smoothing = 0.1;

    std::vector<Sample> samples;
    double highestCompletedBytes = 0;
    std::optional<double> currentBytesPerSecond;

    // A fresh estimator as a send starts at uptime seconds time.
    static TransferProgressEstimator startingAt(double time);

    TransferProgressEstimate update(double completedBytes, double totalBytes, double time);

    friend bool operator==(const TransferProgressEstimator&, const TransferProgressEstimator&) = default;

private:
    void updateRate(bool isComplete);
};

} // namespace q7
