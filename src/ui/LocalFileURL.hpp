#pragma once

#include <QList>
#include <QUrl>

#include <filesystem>
#include <optional>
#include <vector>

namespace q7 {

// The path a file URL names on this computer, as the bytes of its encoded
// form: "file:///music/latin%E9.syx" is /music/latin followed by the byte
// 0xE9. Text conversions (QUrl::toLocalFile) would turn a name that is not
// UTF-8 into another name. None for a URL of another scheme, of a host other
// than this one (an empty host or "localhost"), or without an absolute path.
std::optional<std::filesystem::path> localFilePath(const QUrl& url);

// The local paths of the URLs, in their order, and the URLs that name no
// file on this computer.
struct LocalFilePaths {
    std::vector<std::filesystem::path> paths;
    QList<QUrl> refused;
};
LocalFilePaths localFilePaths(const QList<QUrl>& urls);

} // namespace q7
