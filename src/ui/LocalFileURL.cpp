#include "ui/LocalFileURL.hpp"

#include <QByteArray>

namespace q7 {

std::optional<std::filesystem::path> localFilePath(const QUrl& url) {
    if (!url.isValid() || url.scheme() != QLatin1String("file")) {
        return std::nullopt;
    }
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0) {
        return std::nullopt;
    }
    // Fully encoded, the path is ASCII: every byte that is not stands as %XX,
    // and a sequence that is no UTF-8 stays as it came.
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (!bytes.startsWith('/')) {
        return std::nullopt;
    }
    return std::filesystem::path(bytes.toStdString());
}

LocalFilePaths localFilePaths(const QList<QUrl>& urls) {
    LocalFilePaths result;
    for (const QUrl& url : urls) {
        if (std::optional<std::filesystem::path> path = localFilePath(url)) {
            result.paths.push_back(std::move(*path));
        } else {
            result.refused << url;
        }
    }
    return result;
}

} // namespace q7
