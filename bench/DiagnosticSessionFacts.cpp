// What the executable's digest in a capture's session facts costs: a file of
// the size of the application's executable (22 MiB) read in blocks and
// digested. Bytes per second are the file's bytes. The running program takes
// it once per process, at its first capture.
#include "model/diagnostics/DiagnosticSessionFacts.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <unistd.h>

namespace {

constexpr std::size_t executableBytes = 22 * 1024 * 1024;

// A file of executableBytes under the system's temporary folder, removed afterwards.
class ExecutableSizedFile final {
public:
    ExecutableSizedFile() {
        std::string pattern = (std::filesystem::temp_directory_path() / "q7bench-digest-XXXXXX").string();
        const int descriptor = ::mkstemp(pattern.data());
        if (descriptor >= 0) {
            ::close(descriptor);
            path_ = pattern;
            std::vector<char> bytes(executableBytes);
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                bytes[i] = static_cast<char>((i * 131) >> 3);
            }
            std::ofstream(path_, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
    }
    ~ExecutableSizedFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    ExecutableSizedFile(const ExecutableSizedFile&) = delete;
    ExecutableSizedFile& operator=(const ExecutableSizedFile&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

void BM_ExecutableDigest(benchmark::State& state) {
    const ExecutableSizedFile file;
    for (auto _ : state) {
        auto digest = q7::DiagnosticSessionFacts::digestOfFile(file.path(), executableBytes);
        if (!digest) {
            state.SkipWithError("the file could not be digested");
            break;
        }
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(executableBytes));
}
BENCHMARK(BM_ExecutableDigest)->Unit(benchmark::kMillisecond);

} // namespace
