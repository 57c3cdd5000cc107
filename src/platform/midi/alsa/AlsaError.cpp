/*
 * Builds AlsaError values with a readable message and a textual form, throws them for failing
 * alsa-lib calls, and silences alsa-lib's own error printing once per process.
 */
#include "platform/midi/alsa/AlsaError.hpp"

#include "core/base/TextualForm.hpp"

#include <alsa/asoundlib.h>
#include <fmt/format.h>

#include <mutex>
#include <utility>

namespace q7 {
namespace {

void ignoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

} // namespace

AlsaError::AlsaError(Kind kind, std::string call, int status)
    : Error(fmt::format("The ALSA call {} failed: {} ({}).", call, snd_strerror(status), status)),
      kind_(kind),
      call_(std::move(call)),
      status_(status) {}

AlsaError AlsaError::callFailed(std::string call, int status) { return {Kind::callFailed, std::move(call), status}; }

std::string AlsaError::textualForm() const {
    return TextualForm("callFailed").field("call", call_).field("status", status_).str();
}

void throwAlsaError(const char* call, long status) {
    // The long status of calls such as snd_midi_event_decode is narrowed to int here.
    throw AlsaError::callFailed(call, static_cast<int>(status));
}

void installSilentAlsaErrorHandler() {
    static std::once_flag once;
    // std::call_once makes concurrent platform constructors install the handler exactly once.
    std::call_once(once, [] { Q7_ALSA(snd_lib_error_set_handler, ignoreAlsaError); });
}

} // namespace q7
