/*
 * Keeps, for each thread, the name of the backend call behind the last failing status, and turns a
 * call and a status into the words of an error's technical details. A backend notes the call just
 * before it returns the status, and the caller takes the note with that same status. Taking a note
 * forgets it, whatever its status. With no call, a status of the platform layer gets its own
 * reason; any other status is described by snd_strerror with its number.
 */
#include "platform/midi/MIDIPlatformFailure.hpp"

#include <alsa/asoundlib.h>
#include <fmt/format.h>

#include <optional>
#include <utility>

namespace q7::MIDIPlatformFailure {
namespace {

struct Note {
    std::string call;
    MIDIStatus status = MIDIPlatformStatus::noError;
};

// thread_local, so a note made on one thread is never taken on another; an empty optional means
// nothing is noted.
thread_local std::optional<Note> lastNote;

// The reasons of the statuses that the platform layer gives itself, none for
// a status that came from the system.
const char* reasonOfPlatformStatus(MIDIStatus status) {
    namespace S = MIDIPlatformStatus;
    switch (status) {
    case S::invalidClient: return "The MIDI client is not open";
    case S::invalidPort: return "The MIDI port is not open";
    case S::wrongEndpointType: return "The MIDI port cannot be used in this direction";
    case S::noConnection: return "The MIDI input is not connected";
    case S::unknownEndpoint: return "The MIDI device is no longer available";
    case S::unknownProperty: return "The MIDI device does not have this property";
    case S::messageSendError: return "The MIDI message could not be sent";
    case S::serverStartError: return "The MIDI service could not start";
    case S::objectNotFound: return "The MIDI object is no longer available";
    case S::notPermitted: return "The MIDI operation is not permitted";
    case S::unknownError: return "The MIDI service failed for an unknown reason";
    case S::unsupported: return "ALSA does not support this operation";
    case S::serviceStopped: return "The MIDI service has stopped";
    case S::sendAbandoned: return "The send was stopped before all of it went out";
    case S::timedOut: return "The MIDI device did not take the data in time";
    default: return nullptr;
    }
}

} // namespace

void note(std::string call, MIDIStatus status) { lastNote = Note{std::move(call), status}; }

void clear() { lastNote.reset(); }

std::string takeCall(MIDIStatus status) {
    // The note is forgotten even when its status differs, so a stale note cannot name a later
    // failure.
    std::optional<Note> taken = std::exchange(lastNote, std::nullopt);
    return taken && taken->status == status ? std::move(taken->call) : std::string();
}

std::string technicalDetails(std::string_view call, MIDIStatus status) {
    // With no call, technicalDetails("", unknownEndpoint) gives the plain reason, while a status
    // such as -2 has no reason of its own and falls through to snd_strerror and "(error -2)".
    if (call.empty()) {
        if (const char* reason = reasonOfPlatformStatus(status)) {
            return reason;
        }
        return fmt::format("{} (error {})", snd_strerror(status), status);
    }
    return fmt::format("{}: {} (error {})", call, snd_strerror(status), status);
}

} // namespace q7::MIDIPlatformFailure
