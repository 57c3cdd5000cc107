/*
 * Checks inResolvedFolder against a tree with one symbolic link and one plain file. The folder
 * part of a path is resolved as the system resolves it, while the last component is kept as
 * written. The path comes back unchanged when its last component is a link, "." , ".." or empty.
 * It also comes back unchanged when its folder cannot be resolved because a part is missing or is
 * a file.
 */
#include "platform/files/ResolvedFolder.hpp"

#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace q7 {
namespace {

using testing_support::TemporaryFolder;

// files/sub/link leads to elsewhere/deep; notes.txt is a file.
TEST(ResolvedFolder, NamesTheFolderAsTheSystemResolvesItAndKeepsTheLastComponent) {
    const TemporaryFolder folder;
    const std::filesystem::path root = folder.path();
    std::filesystem::create_directories(root / "files" / "sub");
    std::filesystem::create_directories(root / "elsewhere" / "deep");
    std::filesystem::create_directory_symlink(root / "elsewhere" / "deep", root / "files" / "sub" / "link");
    std::ofstream(root / "notes.txt") << "x";
    // Expected results start from the canonical root, since the temporary folder's own path may
    // pass through links that resolution would follow.
    const std::filesystem::path real = std::filesystem::canonical(root);
    const struct {
        std::filesystem::path path;
        std::filesystem::path resolved;
    } cases[] = {
        {root / "files" / "sub" / "link" / ".." / "kt.syx", real / "elsewhere" / "kt.syx"},
        {root / "files" / "sub" / "link" / "kt.syx", real / "elsewhere" / "deep" / "kt.syx"},
        {root / "files" / "." / "sub" / "kt.syx", real / "files" / "sub" / "kt.syx"},
        {root / "files" / "sub" / "link", real / "files" / "sub" / "link"},
        {root / "files" / "sub" / "link" / "..", root / "files" / "sub" / "link" / ".."},
        {root / "files" / "sub" / "link" / ".", root / "files" / "sub" / "link" / "."},
        {root / "files" / "sub" / "", root / "files" / "sub" / ""},
        {root / "missing" / ".." / "kt.syx", root / "missing" / ".." / "kt.syx"},
        {root / "notes.txt" / ".." / "kt.syx", root / "notes.txt" / ".." / "kt.syx"},
        {"/kt.syx", "/kt.syx"},
    };
    for (const auto& c : cases) {
        // Streaming the input path into the failure message shows which case went wrong.
        EXPECT_EQ(inResolvedFolder(c.path), c.resolved) << c.path;
    }
}

} // namespace
} // namespace q7
