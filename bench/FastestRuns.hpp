#pragma once

// For benchmarks that compare the fastest of single runs, which other work on
// a busy machine disturbs least: the statistic, and a reporter that keeps it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace q7::bench {

// For ComputeStatistics("fastest", fastest).
inline double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

// Prints as usual and keeps each benchmark's fastest run, in seconds.
class FastestRunReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "fastest") {
                seconds_[run.run_name.function_name] = run.real_accumulated_time / static_cast<double>(run.iterations);
            }
        }
    }

    // The fastest run of the benchmark named name; none when it did not run.
    std::optional<double> seconds(const std::string& name) const {
        const auto found = seconds_.find(name);
        return found == seconds_.end() ? std::nullopt : std::optional<double>(found->second);
    }

    // first's fastest run over second's; none when either did not run.
    std::optional<double> ratio(const std::string& first, const std::string& second) const {
        const auto numerator = seconds(first);
        const auto denominator = seconds(second);
        return numerator && denominator ? std::optional<double>(*numerator / *denominator) : std::nullopt;
    }

private:
    std::map<std::string, double> seconds_;
};

} // namespace q7::bench
