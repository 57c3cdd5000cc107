// Validating a whole Monomachine bank and planning its repair must cost time
// in proportion to the capture: the bytes of its records, and the number of
// messages when records come more than once.

#include "../tests/core/backup/ElektronDumpFixtures.hpp"

#include "core/backup/ElektronBackupRepairPlan.hpp"
#include "core/backup/MonomachineDumpValidator.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace q7;

// The stock bank with payloadBytes data bytes per record.
std::vector<Bytes> stockBank(std::size_t payloadBytes) {
    std::vector<Bytes> messages;
    for (const auto& key : expectedKeys(MonomachineBankProfile::stock)) {
        Bytes data(payloadBytes);
        for (std::size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<std::uint8_t>((i * 31 + key.position) & 0x7F);
        }
        messages.push_back(fixtures::dumpRecord(0x03, 0, rawValue(key.command), key.position, data));
    }
    return messages;
}

std::int64_t byteCount(const std::vector<Bytes>& messages) {
    std::int64_t total = 0;
    for (const Bytes& message : messages) {
        total += static_cast<std::int64_t>(message.size());
    }
    return total;
}

void validateStockBank(benchmark::State& state) {
    const auto messages = stockBank(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(MonomachineDumpValidator::validate(messages));
    }
    state.SetComplexityN(byteCount(messages));
    state.SetBytesProcessed(state.iterations() * byteCount(messages));
}
BENCHMARK(validateStockBank)->RangeMultiplier(4)->Range(16, 4096)->Complexity(benchmark::oN);

// A capture that holds the bank `copies` times with every tenth record of the
// first copy damaged, planned, answered and repaired.
void planAndRepairStockBank(benchmark::State& state) {
    const auto bank = stockBank(256);
    std::vector<Bytes> messages;
    for (std::int64_t copy = 0; copy < state.range(0); ++copy) {
        messages.insert(messages.end(), bank.begin(), bank.end());
    }
    ElektronBackupRepairPlan::Replacements replacements;
    for (std::size_t i = 0; i < bank.size(); i += 10) {
        messages[i] = fixtures::damaged(messages[i]);
    }
    for (auto _ : state) {
        const auto plan = ElektronBackupRepairPlan::make(messages, 0);
        const auto repaired = plan->applying(replacements, messages);
        benchmark::DoNotOptimize(plan->validationSummary(repaired));
    }
    state.SetComplexityN(static_cast<std::int64_t>(messages.size()));
}
BENCHMARK(planAndRepairStockBank)->RangeMultiplier(2)->Range(1, 16)->Complexity(benchmark::oN);

} // namespace
