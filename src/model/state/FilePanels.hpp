#pragma once

#include <filesystem>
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

// The file panels the model puts in front of the user and waits for: the
// interface shows them modally, tests answer them from a script.
class FilePanelPresenting {
public:
    virtual ~FilePanelPresenting() = default;
    // The chosen files or folders in the panel's order; empty when cancelled.
    virtual std::vector<std::filesystem::path> presentOpenPanel(const OpenPanelRequest& request) = 0;
    // The chosen destination; none when cancelled.
    virtual std::optional<std::filesystem::path> presentSavePanel(const SavePanelRequest& request) = 0;
};

} // namespace q7
