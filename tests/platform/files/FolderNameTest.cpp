/*
 * Checks folderName on a small tree that holds a link and a file. A path gives its last component,
 * with a trailing separator ignored, while . and .. are resolved by the system: link/.. names
 * captures, the parent of the link's target, not shortcuts. When that resolution fails, because a
 * component is missing or is a file, the whole path comes back as given. The root names itself.
 */
#include "platform/files/FolderName.hpp"

#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace q7 {
namespace {

using testing_support::TemporaryFolder;

// shortcuts/link leads to captures/today; notes.txt is a file.
TEST(FolderName, IsTheLastComponentOrWhereTheSystemResolvesDotAndDotDot) {
    const TemporaryFolder folder;
    const std::filesystem::path root = folder.path();
    std::filesystem::create_directories(root / "captures" / "today");
    std::filesystem::create_directories(root / "shortcuts");
    std::filesystem::create_directory_symlink(root / "captures" / "today", root / "shortcuts" / "link");
    std::ofstream(root / "notes.txt") << "x";
    const struct {
        std::filesystem::path path;
        std::string name;
    } cases[] = {
        {root / "shortcuts", "shortcuts"},
        {root / "shortcuts" / "", "shortcuts"},
        {root / "shortcuts" / "link", "link"},
        {root / "shortcuts" / "link" / "..", "captures"},
        {root / "shortcuts" / "link" / ".", "today"},
        {root / "shortcuts" / "link" / ".." / "", "captures"},
        {root / "missing" / "..", (root / "missing" / "..").string()},
        {root / "notes.txt" / "..", (root / "notes.txt" / "..").string()},
        {"/", "/"},
        {"/..", "/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(folderName(c.path), c.name) << c.path;
    }
}

} // namespace
} // namespace q7
