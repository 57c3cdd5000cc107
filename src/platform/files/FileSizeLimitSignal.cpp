#include "platform/files/FileSizeLimitSignal.hpp"

#include <csignal>

namespace q7 {
namespace {

// The write that crossed the limit has failed with EFBIG already; nothing is
// left to do.
void onFileSizeLimit(int) {}

} // namespace

void ignoreFileSizeLimitSignal() {
    struct sigaction action {};
    action.sa_handler = onFileSizeLimit;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGXFSZ, &action, nullptr);
}

} // namespace q7
