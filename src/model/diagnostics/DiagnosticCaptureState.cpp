/*
 * Hands the running capture's recorder and serial between threads under one mutex. replace numbers
 * each non-null recorder from nextSerial_, and takeFailureAlert answers true once per serial while
 * that capture is still current.
 */
#include "model/diagnostics/DiagnosticCaptureState.hpp"

namespace q7 {

DiagnosticCaptureState::Capture DiagnosticCaptureState::current() const {
    std::lock_guard guard(lock_);
    return capture_;
}

void DiagnosticCaptureState::replace(std::shared_ptr<MIDIDiagnosticRecorder> recorder) {
    Capture next;
    if (recorder) {
        // A null recorder leaves next empty with serial 0, so stopping a capture consumes no
        // serial.
        next = {std::move(recorder), nextSerial_++};
    }
    std::lock_guard guard(lock_);
    std::swap(capture_, next);
    // next, the previous capture's, is released outside the lock.
}

bool DiagnosticCaptureState::takeFailureAlert(std::uint64_t serial) {
    {
        std::lock_guard guard(lock_);
        if (!capture_.recorder || capture_.serial != serial) {
            return false;
        }
    }
    // Checked outside the lock, because alertedSerial_ is touched only by the main thread.
    if (alertedSerial_ == serial) {
        return false;
    }
    alertedSerial_ = serial;
    return true;
}

} // namespace q7
