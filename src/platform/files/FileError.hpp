#pragma once

#include "core/base/Error.hpp"

#include <string>

namespace q7 {

// A file-system call that failed, with the path it worked on and the system's
// error number; what() names both in one sentence.
class FileError final : public Error {
public:
    enum class Kind {
        createFolder,   // mkdir
        createFile,     // open with O_CREAT, mkstemp
        // The new file that is to replace path could not be made beside it.
        createReplacement,
        // The private folder in which a batch is prepared could not be made in path.
        createStagingFolder,
        open,           // open of an existing file
        read,
        lock,           // flock
        setPermissions, // fchmod
        write,          // write, including a short write the disk could not finish
        truncate,       // ftruncate
        synchronize,    // fsync
        // fsync of the folder holding path, whose name changed there: the
        // change is made but may not outlast a power cut.
        synchronizeFolder,
        close,
        rename,
        moveAside,      // renameat2 to a new name that must not exist yet
        notRegularFile, // a folder, pipe, device, socket or link where only a regular file will do
        lockHeld,       // flock: someone else held the lock for longer than the caller would wait
    };

    static FileError failed(Kind kind, std::string path, int errorNumber);
    // Something other than a regular file stands at path; no error number.
    static FileError notRegularFile(std::string path);
    // Someone else holds the lock on the file at path and did not let go in
    // time; the error number is EWOULDBLOCK.
    static FileError lockHeld(std::string path);

    // The same failure told of another path: the file the user chose, when
    // the call failed on a temporary one of ours.
    FileError naming(std::string path) const;

    Kind kind() const noexcept { return kind_; }
    const std::string& path() const noexcept { return path_; }
    int errorNumber() const noexcept { return errorNumber_; }

    std::string textualForm() const;
    friend bool operator==(const FileError& a, const FileError& b) noexcept {
        return a.kind_ == b.kind_ && a.path_ == b.path_ && a.errorNumber_ == b.errorNumber_;
    }

private:
    FileError(Kind kind, std::string path, int errorNumber, std::string sentence);

    Kind kind_;
    std::string path_;
    int errorNumber_;
};

} // namespace q7
