#pragma once

#include <filesystem>

namespace q7 {

// Shows a file selected in the desktop's file manager: the freedesktop
// FileManager1 ShowItems call on the session bus, or, when no file manager
// answers it, the folder that holds the file. Returns at once.
void showInFileManager(const std::filesystem::path& file);

} // namespace q7
