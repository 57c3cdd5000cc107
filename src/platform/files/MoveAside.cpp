/*
 * Renames a damaged file aside under a tag and a UTC time stamp, following links to the file they
 * lead to. It tries numbered names while one is taken, then synchronises the folder.
 */
#include "platform/files/MoveAside.hpp"

#include "platform/files/FileError.hpp"
#include "platform/files/FolderSync.hpp"
#include "platform/files/PrivateFiles.hpp"
#include "platform/files/SymbolicLinks.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <string>

namespace q7 {
namespace {

// Far more than anyone keeps; a bound so that a folder full of them ends the search.
constexpr int maximumAttempts = 1000;

// The instant is cut to whole seconds and formatted like 20261216T101500Z; flooring to days keeps
// times before 1970 on the right date.
std::string compactUTC(std::chrono::system_clock::time_point instant) {
    using namespace std::chrono;
    const auto seconds = floor<std::chrono::seconds>(instant);
    const auto day = floor<days>(seconds);
    const year_month_day date(day);
    const hh_mm_ss time(seconds - day);
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count());
}

} // namespace

MovedAside moveAside(const std::filesystem::path& file, std::string_view tag,
                     std::chrono::system_clock::time_point now) {
    // A link stays: what is damaged is the file it leads to.
    const std::filesystem::path moved = SymbolicLinks::finalTarget(file);
    const std::string base = fmt::format("{}.{}-{}", moved.filename().string(), tag, compactUTC(now));
    for (int attempt = 1; attempt <= maximumAttempts; ++attempt) {
        // Attempt 1 uses base, such as notes.corrupt-20261216T101500Z; attempt 2 appends "-2",
        // attempt 3 "-3", and so on.
        const std::filesystem::path target =
            moved.parent_path() / (attempt == 1 ? base : fmt::format("{}-{}", base, attempt));
        try {
            PrivateFiles::moveWithoutReplacing(moved, target);
        } catch (const FileError& error) {
            // EEXIST means that name is taken, so the next numbered name is tried; any other error
            // means the file did not move.
            if (error.errorNumber() == EEXIST) {
                continue;
            }
            throw FileError::failed(FileError::Kind::moveAside, file.string(), error.errorNumber());
        }
        try {
            synchronizeFolder(moved.parent_path(), file, target);
        } catch (const FileError& error) {
            // The file has already moved, so a failed synchronisation is returned with the new
            // path instead of thrown.
            return {target, error};
        }
        return {target, std::nullopt};
    }
    throw FileError::failed(FileError::Kind::moveAside, file.string(), EEXIST);
}

} // namespace q7
