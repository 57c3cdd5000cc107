#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace q7 {

// Says why a file could not be shown, in a sentence for the status line.
using RevealFailure = std::function<void(const std::string& reason)>;

// The desktop services a reveal uses: a file manager asked to show the file
// (it answers later whether it did) and the desktop's opener of a folder
// (false when nothing opened it).
struct FileManagerServices {
    std::function<void(const std::filesystem::path& file, std::function<void(bool shown)> answered)> showItem;
    std::function<bool(const std::filesystem::path& folder)> openFolder;

    // The freedesktop FileManager1 ShowItems call on the session bus, and the
    // desktop's URL opener.
    static FileManagerServices desktop();

    // The calls those two make, each given a file URL in its encoded form,
    // built from the path's bytes (each byte other than a letter, a digit,
    // "-", ".", "_", "~" or "/" as %XX): ShowItems with the file's, the
    // opener with the folder's.
    struct DesktopCalls {
        std::function<void(const std::string& fileURL, std::function<void(bool shown)> answered)> showItems;
        std::function<bool(const std::string& folderURL)> openURL;
    };
    static FileManagerServices desktop(DesktopCalls calls);
};

// Shows a file selected in the file manager or, when no file manager answers,
// the folder that holds it; when neither works, tells `failed` why. Returns at
// once.
void showInFileManager(const std::filesystem::path& file, RevealFailure failed,
                       const FileManagerServices& services = FileManagerServices::desktop());

} // namespace q7
