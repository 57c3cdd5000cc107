#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace q7 {

// The questions asked before a diagnostic capture starts, one after the
// other on the main thread: the interface gives them its dialogs, tests
// scripted answers. Each call shows its question and returns; the answer
// comes later through the completion, on the main thread. The texts to show
// are in DiagnosticCaptureTexts.
class DiagnosticCapturePrompts {
public:
    using RouteAnswers = std::array<std::string, 4>;

    virtual ~DiagnosticCapturePrompts() = default;

    // The warning with "Choose Folder…" and "Cancel"; true for the first.
    virtual void confirmStart(std::function<void(bool)> completion) = 0;
    // The folder panel (folders only, one, new folders allowed); none when cancelled.
    virtual void chooseFolder(std::function<void(std::optional<std::filesystem::path>)> completion) = 0;
    // The route form's four texts as typed, in field order; none for "Cancel".
    virtual void describeRoute(std::function<void(std::optional<RouteAnswers>)> completion) = 0;
};

namespace DiagnosticCaptureTexts {

inline constexpr std::string_view confirmMessage = "Start lossless MIDI diagnostic capture?";
inline constexpr std::string_view confirmInformation =
    "This records the exact incoming MIDI 1 byte stream before SysEx decoding, incoming and outgoing SysEx records, "
    "callback/ring counters, endpoint names, protocol states, and timing to the folder you choose. Use a dedicated "
    "folder and stop capture before handling unrelated MIDI data.";
inline constexpr std::string_view confirmButton = "Choose Folder\u2026";
inline constexpr std::string_view cancelButton = "Cancel";

inline constexpr std::string_view folderPanelTitle = "Choose Empty or Dedicated Diagnostic Capture Folder";
inline constexpr std::string_view folderPanelPrompt = "Use Folder";

inline constexpr std::string_view routeMessage = "Describe this diagnostic route";
inline constexpr std::string_view routeInformation =
    "All fields are required so captures remain attributable. Use \u201cnot applicable\u201d only for a physical "
    "loopback field that genuinely has no target.";
inline constexpr std::string_view routeButton = "Start Capture";
inline constexpr std::array<std::string_view, 4> routePlaceholders{
    "Interface model + driver/firmware",
    "Target model + firmware, or physical loopback",
    "Direct USB / TM-1 / DIN route and cable",
    "Monitor/capture method + timestamp timebase",
};

} // namespace DiagnosticCaptureTexts

} // namespace q7
