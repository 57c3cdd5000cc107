/*
 * Applies the project path rules to component lists: a path is split at "/", empty and "." pieces
 * are dropped, and ".." removes the component before it but never goes above the root. storedPath
 * and resolve both decide containment with liesInside, which tests the paths as written and then
 * again after resolvingSymlinks has followed each existing link with lstat and read_symlink. The
 * file system is only read.
 */
#include "core/project/Q7ProjectPaths.hpp"

#include "core/base/Unicode.hpp"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <sys/stat.h>

namespace q7::Q7ProjectCodec {
namespace {

namespace fs = std::filesystem;

// Linux gives up after 40 links in one lookup (ELOOP); so do we.
constexpr int maximumSymlinkHops = 40;

bool isAbsolute(const fs::path& path) {
    return path.native().starts_with('/');
}

bool containsNUL(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// Keeps empty pieces: "a//b/" gives "a", "", "b", "", and an empty text gives one empty piece.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        pieces.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) {
            return pieces;
        }
        start = end + 1;
    }
}

// Applies one piece of a path to the components before it.
void append(std::vector<std::string>& components, std::string piece) {
    // At the root ".." is dropped, so "/../a" standardizes to "/a".
    if (piece.empty() || piece == ".") {
        return;
    }
    if (piece == "..") {
        if (!components.empty()) {
            components.pop_back();
        }
        return;
    }
    components.push_back(std::move(piece));
}

// The components of an absolute path after the root, standardized.
std::vector<std::string> components(const fs::path& absolutePath) {
    // The root's leading "/" yields an empty first piece that append drops; "/a/./b/../c" gives a,
    // c.
    std::vector<std::string> result;
    for (std::string& piece : split(absolutePath.native(), '/')) {
        append(result, std::move(piece));
    }
    return result;
}

std::string joined(const std::vector<std::string>& components, std::size_t first = 0) {
    std::string text;
    for (std::size_t i = first; i < components.size(); ++i) {
        if (i > first) {
            text += '/';
        }
        text += components[i];
    }
    return text;
}

fs::path absolutePath(const std::vector<std::string>& components) {
    return fs::path("/" + joined(components));
}

bool extendsStrictly(const std::vector<std::string>& candidate, const std::vector<std::string>& base) {
    if (candidate.size() <= base.size()) {
        return false;
    }
    for (std::size_t i = 0; i < base.size(); ++i) {
        if (candidate[i] != base[i]) {
            return false;
        }
    }
    return true;
}

// Inside the folder both as written and after every link on either side has
// been followed, so that a link inside the folder cannot lead out of it.
bool liesInside(const fs::path& candidate, const fs::path& folder) {
    if (!isStrictDescendant(candidate, folder)) {
        return false;
    }
    const std::optional<fs::path> resolvedCandidate = resolvingSymlinks(candidate);
    const std::optional<fs::path> resolvedFolder = resolvingSymlinks(folder);
    // If either side cannot be resolved, the candidate counts as outside.
    return resolvedCandidate && resolvedFolder && isStrictDescendant(*resolvedCandidate, *resolvedFolder);
}

bool isASCIILetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

fs::path projectDirectory(const fs::path& projectFileURL) {
    // A NUL would cut the path short in every system call made with it.
    if (!isAbsolute(projectFileURL) || containsNUL(projectFileURL.native())) {
        throw Q7ProjectCodecError::invalidProjectFileURL();
    }
    // Dropping the last component removes the file name: "/music/set/p.q7" gives "/music/set"; a
    // location of "/" gives "/".
    std::vector<std::string> folder = components(projectFileURL);
    if (!folder.empty()) {
        folder.pop_back();
    }
    return absolutePath(folder);
}

std::string storedPath(const fs::path& fileURL, const fs::path& projectDirectory, std::int64_t itemIndex) {
    if (!isAbsolute(fileURL)) {
        throw Q7ProjectCodecError::invalidItemFileURL(itemIndex);
    }
    const std::vector<std::string> file = components(fileURL);
    const fs::path location = absolutePath(file);
    if (liesInside(location, projectDirectory)) {
        // Skips as many components as the standardized folder has: folder "/p" and file
        // "/p/s/a.wav" give "s/a.wav", stored as "*s/a.wav". Relative text that fails
        // isSafeRelativePath, such as a first piece "C:x", falls through to the absolute form.
        const std::string relative = joined(file, components(projectDirectory).size());
        if (isSafeRelativePath(relative)) {
            return "*" + relative;
        }
    }
    // Items outside the folder, or with unsafe relative text, end here; a NUL would cut the stored
    // field short, so it is refused.
    if (containsNUL(location.native())) {
        throw Q7ProjectCodecError::unsafePath(itemIndex);
    }
    return location.native();
}

std::string checkedStoredPath(const fs::path& fileURL, const fs::path& projectDirectory, std::int64_t itemIndex,
                              const Limits& limits) {
    std::string path = storedPath(fileURL, projectDirectory, itemIndex);
    // The count includes the "*" prefix, matching parseRecord, which counts every byte after the
    // two mode digits.
    const auto byteCount = static_cast<std::int64_t>(path.size());
    if (byteCount > limits.maximumPathBytes) {
        throw Q7ProjectCodecError::pathByteLimitExceeded(itemIndex, limits.maximumPathBytes, byteCount);
    }
    // Linux file names are bytes; a list that held one that is not UTF-8
    // could never be read again.
    if (!Unicode::isValidUTF8(path)) {
        throw Q7ProjectCodecError::invalidUTF8(itemIndex);
    }
    return path;
}

std::vector<Q7ProjectItem> resolve(const std::vector<StoredItem>& storedItems, const fs::path& projectDirectory) {
    std::vector<Q7ProjectItem> items;
    items.reserve(storedItems.size());
    for (std::size_t i = 0; i < storedItems.size(); ++i) {
        const StoredItem& stored = storedItems[i];
        const std::string_view path = stored.path;
        const auto unsafe = [i] { return Q7ProjectCodecError::unsafePath(static_cast<std::int64_t>(i)); };
        if (path.empty() || containsNUL(path)) {
            throw unsafe();
        }
        fs::path location;
        if (path.starts_with('*')) {
            const std::string_view relative = path.substr(1);
            if (!isSafeRelativePath(relative)) {
                throw unsafe();
            }
            // isSafeRelativePath has already ruled out "..", so the joined path cannot climb
            // lexically; liesInside then catches links that lead out.
            location = standardized(projectDirectory.native() + "/" + std::string(relative));
            if (!liesInside(location, projectDirectory)) {
                throw unsafe();
            }
        } else if (path.starts_with('/') && !path.starts_with("//")) {
            location = standardized(fs::path(std::string(path)));
        } else {
            throw unsafe();
        }
        items.push_back({std::move(location), stored.loopMode, stored.stereoMode});
    }
    return items;
}

bool isSafeRelativePath(std::string_view text) {
    if (text.empty() || text.starts_with('/') || text.starts_with('\\')) {
        return false;
    }
    if (text.find('\\') != std::string_view::npos || containsNUL(text)) {
        return false;
    }
    const std::vector<std::string> pieces = split(text, '/');
    for (const std::string& piece : pieces) {
        if (piece.empty() || piece == "." || piece == "..") {
            return false;
        }
    }
    const std::string& first = pieces.front();
    // pieces is never empty here because text is not. A first piece such as "d:x" is refused,
    // while "1:x" is allowed.
    return !(first.size() >= 2 && isASCIILetter(first[0]) && first[1] == ':');
}

bool isStrictDescendant(const fs::path& candidate, const fs::path& base) {
    return extendsStrictly(components(candidate), components(base));
}

fs::path standardized(const fs::path& absolutePath) {
    // Qualified because the parameter named absolutePath hides the helper of the same name.
    return Q7ProjectCodec::absolutePath(components(absolutePath));
}

std::optional<fs::path> resolvingSymlinks(const fs::path& path) {
    std::deque<std::string> pending;
    for (std::string& piece : components(path)) {
        pending.push_back(std::move(piece));
    }
    std::vector<std::string> resolved;
    // The leading resolved components known to exist and not to be links;
    // below a component that does not exist nothing can exist.
    std::size_t existing = 0;
    int hops = 0;
    // Takes components one at a time from pending. A link's target is pushed onto the front of
    // pending, so its pieces are walked in place of the link: a relative target from the link's
    // parent, an absolute one from the root.
    while (!pending.empty()) {
        std::string piece = std::move(pending.front());
        pending.pop_front();
        if (containsNUL(piece)) {
            return std::nullopt;
        }
        append(resolved, std::move(piece));
        existing = std::min(existing, resolved.size());
        // Skips lstat when the newest component is already known (after "." or "..") or when an
        // earlier component was missing, since nothing can exist below it.
        if (existing == resolved.size() || existing + 1 < resolved.size()) {
            continue;
        }
        const std::string current = absolutePath(resolved).native();
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            // A missing component, or a non-directory in the way, is kept as written and not
            // counted, so later components skip lstat; any other failure gives none.
            if (errno == ENOENT || errno == ENOTDIR) {
                continue;
            }
            return std::nullopt;
        }
        if (!S_ISLNK(info.st_mode)) {
            ++existing;
            continue;
        }
        // The 41st link in one walk gives none, which also ends link loops.
        if (++hops > maximumSymlinkHops) {
            return std::nullopt;
        }
        std::error_code error;
        const fs::path target = fs::read_symlink(current, error);
        if (error) {
            return std::nullopt;
        }
        resolved.pop_back();
        if (target.native().starts_with('/')) {
            resolved.clear();
            existing = 0;
        }
        const std::vector<std::string> targetPieces = split(target.native(), '/');
        // Example: with folder /p and link /p/l pointing to "../q", "/p/l/a" pops l and queues
        // "..", "q", "a"; ".." removes p, and the result is "/q/a".
        pending.insert(pending.begin(), targetPieces.begin(), targetPieces.end());
    }
    return absolutePath(resolved);
}

} // namespace q7::Q7ProjectCodec
