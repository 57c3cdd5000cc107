#pragma once

#include "platform/midi/MIDIPlatformStatus.hpp"

#include <string>
#include <string_view>

// What lies beneath a failing MIDIPlatform call. The calls return only an
// integer status; a backend whose own call failed (an alsa-lib call, say)
// notes that call's name on the calling thread just before it returns the
// status, much as errno works, and the caller takes the note to name the
// call in its error.
namespace q7::MIDIPlatformFailure {

// Notes call as the reason for status on this thread, replacing any note.
void note(std::string call, MIDIStatus status);
// Forgets this thread's note.
void clear();
// The call noted on this thread for status, and forgets the note; empty when
// there is no note or it is for another status.
std::string takeCall(MIDIStatus status);

// The failure in words for the technical details of an error:
// "snd_seq_open: No such file or directory (error -2)" for a backend call
// and an errno-style status, the plain reason for a status that the platform
// layer gives itself ("The MIDI device is no longer available"), and the
// system's reason with the status for any other.
std::string technicalDetails(std::string_view call, MIDIStatus status);

} // namespace q7::MIDIPlatformFailure
