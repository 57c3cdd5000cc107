#pragma once

#include <filesystem>

// Writing through symbolic links: a file that is a link (as dotfile managers
// make them) is changed where the link leads, and the link stays.
namespace q7::SymbolicLinks {

// Whether path itself, its last component unfollowed, is a symbolic link.
bool isLink(const std::filesystem::path& path);

// The file that a write to path changes: path itself when it is no symbolic
// link, else the path at the end of its chain of links, which need not exist
// (a dangling link). A relative link is read from the link's own folder. A
// link is followed only where the kernel's path walk would follow it: in a
// sticky folder that others may write to, only a link of this user or of the
// folder's owner. Throws FileError (open) naming path: ELOOP after 40 links,
// EACCES for a link that is not followed, or what readlink reported.
std::filesystem::path finalTarget(const std::filesystem::path& path);

} // namespace q7::SymbolicLinks
