#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace q7 {

// The kinds of file an open panel offers; the interface maps them onto its
// own filters.
enum class FilePanelContentType { data, audio, aiff, wav };

// A panel that chooses existing files or folders.
struct OpenPanelRequest {
    std::string title;
    bool allowsMultipleSelection = false;
    bool canChooseFiles = true;
    bool canChooseDirectories = false;
    bool canCreateDirectories = false;
    std::vector<FilePanelContentType> allowedContentTypes{};

    friend bool operator==(const OpenPanelRequest&, const OpenPanelRequest&) = default;
};

// A panel that names a file to write.
struct SavePanelRequest {
    std::string title;
    std::string nameFieldValue;

    friend bool operator==(const SavePanelRequest&, const SavePanelRequest&) = default;
};

// The file panels the model puts in front of the user. A panel is shown and
// the call returns; the answer comes later, on the main thread, through the
// completion (the interface never waits in a loop of its own). Tests answer
// at once from a script.
class FilePanelPresenting {
public:
    // The chosen files or folders in the panel's order; empty when cancelled.
    using OpenCompletion = std::function<void(std::vector<std::filesystem::path>)>;
    // The chosen destination; none when cancelled.
    using SaveCompletion = std::function<void(std::optional<std::filesystem::path>)>;

    virtual ~FilePanelPresenting() = default;
    virtual void presentOpenPanel(const OpenPanelRequest& request, OpenCompletion completion) = 0;
    virtual void presentSavePanel(const SavePanelRequest& request, SaveCompletion completion) = 0;
};

} // namespace q7
