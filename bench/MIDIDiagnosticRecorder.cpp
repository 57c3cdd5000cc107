// What a diagnostic capture costs a transfer: 1 KiB messages recorded as a
// send records them (an atomically written .syx file that reaches the disk,
// then its trace line), raw input batches of 1 KiB, and a send through the
// tracing transport with and without a capture, over the in-memory transport.
// Messages per second are the items processed; bytes per second are the
// message bytes. Real time, not processor time: a message file waits for the
// disk to confirm it.
#include "midi/capture/MIDIDiagnosticRecorder.hpp"
#include "midi/capture/MIDITracingTransport.hpp"
#include "midi/transport/MockMIDITransport.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace {

constexpr std::size_t messageBytes = 1024;

const q7::Bytes& message() {
    static const q7::Bytes bytes = [] {
        q7::Bytes out(messageBytes);
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] = static_cast<std::uint8_t>((i * 31) & 0x7F);
        }
        out.front() = 0xF0;
        out.back() = 0xF7;
        return out;
    }();
    return bytes;
}

// A fresh capture folder under the system's temporary folder, removed afterwards.
class CaptureFolder final {
public:
    CaptureFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "q7bench-capture-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~CaptureFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    CaptureFolder(const CaptureFolder&) = delete;
    CaptureFolder& operator=(const CaptureFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

void setRates(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(messageBytes));
}

void recordSysEx(benchmark::State& state) {
    const CaptureFolder folder;
    q7::MIDIDiagnosticRecorder recorder(folder.path(), {});
    for (auto _ : state) {
        benchmark::DoNotOptimize(recorder.recordSysEx("out", 10, "Out A", message()));
    }
    setRates(state);
}

void recordRawReceiveBatch(benchmark::State& state) {
    const CaptureFolder folder;
    q7::MIDIDiagnosticRecorder recorder(folder.path(), {});
    const q7::MIDIRawReceiveBatch batch{.bytes = message()};
    for (auto _ : state) {
        recorder.recordRawReceiveBatch(batch);
    }
    setRates(state);
}

void sendThroughTracingTransport(benchmark::State& state, bool capturing) {
    const CaptureFolder folder;
    const auto base = std::make_shared<q7::MockMIDITransport>(
        q7::MIDIEndpointSnapshot{{}, {q7::MIDIEndpoint{.id = 10, .name = "Out A"}}});
    const auto tracing = q7::MIDITracingTransport::create(base);
    tracing->selectOutput(10);
    if (capturing) {
        tracing->startRecording(std::make_shared<q7::MIDIDiagnosticRecorder>(folder.path(), q7::MIDIDiagnosticFields{}));
    }
    for (auto _ : state) {
        tracing->send(message());
    }
    tracing->stopRecording();
    setRates(state);
}

void sendWithoutCapture(benchmark::State& state) { sendThroughTracingTransport(state, false); }
void sendWithCapture(benchmark::State& state) { sendThroughTracingTransport(state, true); }

} // namespace

BENCHMARK(recordSysEx)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(recordRawReceiveBatch)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(sendWithoutCapture)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(sendWithCapture)->Unit(benchmark::kMicrosecond)->UseRealTime();
