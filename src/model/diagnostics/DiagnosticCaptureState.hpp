#pragma once

#include "midi/capture/MIDIDiagnosticRecorder.hpp"

#include <cstdint>
#include <memory>
#include <mutex>

namespace q7 {

// The recorder of the running diagnostic capture. Any thread may take it to
// record an event while the main thread starts or stops a capture; the lock
// covers only the handover, the recorder serialises its writes itself.
class DiagnosticCaptureState final {
public:
    struct Capture {
        std::shared_ptr<MIDIDiagnosticRecorder> recorder;
        // Tells captures apart: a failure reported late belongs to the capture it names.
        std::uint64_t serial = 0;
    };

    // Any thread.
    Capture current() const;

    // Main thread: a new capture starts with recorder, or (null) none runs.
    void replace(std::shared_ptr<MIDIDiagnosticRecorder> recorder);
    // Main thread: true once for a write failure of the capture with this
    // serial while it still runs; later failures of it stay silent.
    bool takeFailureAlert(std::uint64_t serial);

private:
    mutable std::mutex lock_;
    Capture capture_;
    std::uint64_t nextSerial_ = 1;
    std::uint64_t alertedSerial_ = 0; // main thread only
};

} // namespace q7
