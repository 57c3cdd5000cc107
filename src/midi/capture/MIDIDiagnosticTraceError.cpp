/*
 * Builds the four kinds of trace error, each pairing a bare text (a path or a description) with
 * the user sentence handed to Error, and renders a kind with its text as a textual form. Equality
 * looks at kind and text, not at the sentence.
 */
#include "midi/capture/MIDIDiagnosticTraceError.hpp"

#include "core/base/TextualForm.hpp"

namespace q7 {

// The sentence goes to the Error base and becomes what(); text_ keeps the bare path or description
// for textualForm and equality.
MIDIDiagnosticTraceError::MIDIDiagnosticTraceError(Kind kind, std::string text, std::string sentence)
    : Error(std::move(sentence)), kind_(kind), text_(std::move(text)) {}

MIDIDiagnosticTraceError MIDIDiagnosticTraceError::pathIsNotDirectory(std::string path) {
    std::string sentence = "The selected diagnostic capture location is not a folder: " + path;
    // The sentence is built before the path is moved into the result.
    return {Kind::pathIsNotDirectory, std::move(path), std::move(sentence)};
}

MIDIDiagnosticTraceError MIDIDiagnosticTraceError::createLogFailed(std::string path) {
    std::string sentence =
        "Q7Desk could not create a diagnostic log in " + path + ". Choose a different writable folder.";
    return {Kind::createLogFailed, std::move(path), std::move(sentence)};
}

MIDIDiagnosticTraceError MIDIDiagnosticTraceError::previousWriteFailed(std::string description) {
    std::string sentence = "Diagnostic capture stopped because Q7Desk could not write to disk. Check the folder "
                           "permissions and free space, then start a new capture. Technical details: " +
                           description;
    return {Kind::previousWriteFailed, std::move(description), std::move(sentence)};
}

MIDIDiagnosticTraceError MIDIDiagnosticTraceError::captureFinished() {
    // Carries empty text, so any two captureFinished errors compare equal.
    return {Kind::captureFinished, {},
            "This diagnostic capture has already finished. Start a new capture before recording more MIDI activity."};
}

std::string MIDIDiagnosticTraceError::textualForm() const {
    switch (kind_) {
    // Each kind that carries text renders as its name with the text as a value; captureFinished
    // renders as its name alone.
    case Kind::pathIsNotDirectory: return TextualForm("pathIsNotDirectory").value(text_).str();
    case Kind::createLogFailed: return TextualForm("createLogFailed").value(text_).str();
    case Kind::previousWriteFailed: return TextualForm("previousWriteFailed").value(text_).str();
    case Kind::captureFinished: return "captureFinished";
    }
    // Reached only for a Kind value outside the listed enumerators, which yields empty text.
    return {};
}

} // namespace q7
