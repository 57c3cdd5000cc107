#pragma once

#include <cstdint>

namespace q7 {

// The result of a MIDI platform call: 0 for success, anything else as the
// backend reports it (ALSA calls give a negative errno). Callers carry a
// failing status unchanged into their errors, together with the call's name.
using MIDIStatus = std::int32_t;

// The statuses that the platform layer itself gives.
namespace MIDIPlatformStatus {
inline constexpr MIDIStatus noError = 0;
inline constexpr MIDIStatus invalidClient = -10830;
inline constexpr MIDIStatus invalidPort = -10831;
inline constexpr MIDIStatus wrongEndpointType = -10832;
inline constexpr MIDIStatus noConnection = -10833;
inline constexpr MIDIStatus unknownEndpoint = -10834;
inline constexpr MIDIStatus unknownProperty = -10835;
inline constexpr MIDIStatus messageSendError = -10838;
inline constexpr MIDIStatus serverStartError = -10839;
inline constexpr MIDIStatus objectNotFound = -10842;
inline constexpr MIDIStatus notPermitted = -10844;
inline constexpr MIDIStatus unknownError = -10845;
// The backend has no such operation or property (ALSA has no speed property
// and no universal packets).
inline constexpr MIDIStatus unsupported = -10900;
// The service was stopped; nothing more happens through it.
inline constexpr MIDIStatus serviceStopped = -10901;
// A SysEx send request was abandoned before all of it went out.
inline constexpr MIDIStatus sendAbandoned = -10902;
// An awaited completion did not come in time: the errno of a time-out, as
// ALSA gives it.
inline constexpr MIDIStatus timedOut = -110;
} // namespace MIDIPlatformStatus

} // namespace q7
