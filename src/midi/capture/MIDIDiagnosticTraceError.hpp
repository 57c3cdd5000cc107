#pragma once

#include "core/base/Error.hpp"

#include <string>

namespace q7 {

// Why a diagnostic capture could not start or go on; what() is the user sentence.
class MIDIDiagnosticTraceError final : public Error {
public:
    enum class Kind {
        pathIsNotDirectory,  // the chosen capture location is an existing non-folder
        createLogFailed,     // a capture file could not be created
        previousWriteFailed, // an earlier capture write failed; carries its description
        captureFinished,     // the recorder was finished already
    };

    static MIDIDiagnosticTraceError pathIsNotDirectory(std::string path);
    static MIDIDiagnosticTraceError createLogFailed(std::string path);
    static MIDIDiagnosticTraceError previousWriteFailed(std::string description);
    static MIDIDiagnosticTraceError captureFinished();

    Kind kind() const noexcept { return kind_; }
    // The path of pathIsNotDirectory and createLogFailed, the description of previousWriteFailed.
    const std::string& text() const noexcept { return text_; }

    std::string textualForm() const;
    friend bool operator==(const MIDIDiagnosticTraceError& a, const MIDIDiagnosticTraceError& b) noexcept {
        return a.kind_ == b.kind_ && a.text_ == b.text_;
    }

private:
    MIDIDiagnosticTraceError(Kind kind, std::string text, std::string sentence);

    Kind kind_;
    std::string text_;
};

} // namespace q7
