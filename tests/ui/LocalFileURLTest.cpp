/*
 * Checks that localFilePath turns a URL into a filesystem path built from the URL's
 * percent-decoded bytes, or an empty optional when the URL names no local file. It also checks
 * that localFilePaths splits a list of URLs into local paths and refused URLs.
 */
#include "ui/LocalFileURL.hpp"

#include <gtest/gtest.h>

namespace q7::testing {
namespace {

// A file URL names its file by the bytes of its path, percent-decoded; a
// URL that names no file on this computer names no path.
TEST(LocalFileURL, AFileURLIsThePathsBytes) {
    struct Case {
        QUrl url;
        std::optional<std::filesystem::path> path;
    };
    // Each %XX escape becomes the one byte it names, %25 included, so paths are compared as bytes.
    // A host of "localhost" in either case counts as local, and ".." segments are kept as written
    // rather than resolved. The fromLocalFile case expects the path's text as UTF-8 bytes.
    const Case cases[] = {
        {QUrl::fromEncoded("file:///music/latin%E9.syx"), "/music/latin\xE9.syx"},
        {QUrl::fromEncoded("file:///music/kit%20%FF%25.syx"), "/music/kit \xFF%.syx"},
        {QUrl::fromEncoded("file://localhost/music/a.syx"), "/music/a.syx"},
        {QUrl::fromEncoded("file://LOCALHOST/music/a.syx"), "/music/a.syx"},
        {QUrl::fromEncoded("file:///files/link/../kt.syx"), "/files/link/../kt.syx"},
        {QUrl::fromLocalFile(QString::fromUtf8("/music/Kick\u00e9.syx")), "/music/Kick\xC3\xA9.syx"},
        {QUrl::fromEncoded("file://elsewhere/music/a.syx"), std::nullopt},
        {QUrl::fromEncoded("https://example.com/a.syx"), std::nullopt},
        {QUrl::fromEncoded("file:relative.syx"), std::nullopt},
        {QUrl(), std::nullopt},
    };
    for (const Case& c : cases) {
        // Streaming the encoded URL names the failing case in the test output.
        EXPECT_EQ(localFilePath(c.url), c.path) << c.url.toEncoded().toStdString();
    }
}

TEST(LocalFileURL, PathsKeepTheirOrderAndRefusedURLsAreKept) {
    const QList<QUrl> urls{QUrl::fromEncoded("file:///b.syx"), QUrl::fromEncoded("https://example.com/a.syx"),
                           QUrl::fromEncoded("file:///a.syx")};
    const LocalFilePaths split = localFilePaths(urls);
    // Paths come back in input order, b before a, not sorted.
    EXPECT_EQ(split.paths, (std::vector<std::filesystem::path>{"/b.syx", "/a.syx"}));
    EXPECT_EQ(split.refused, QList<QUrl>{urls[1]});
}

} // namespace
} // namespace q7::testing
