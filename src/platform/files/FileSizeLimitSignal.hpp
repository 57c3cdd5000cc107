#pragma once

namespace q7 {

// Makes a write past the process's file-size limit (ulimit -f) fail with
// EFBIG, as a full disk fails, instead of ending the process with SIGXFSZ:
// the writers then report the failure, remove their temporary files and keep
// what the user has not saved. Called once at start, before any thread is
// started. The signal is caught by a handler that does nothing, rather than
// ignored, so that programs this one starts get the usual disposition back.
void ignoreFileSizeLimitSignal();

} // namespace q7
