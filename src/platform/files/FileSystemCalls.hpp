#pragma once

#include <filesystem>
#include <functional>

namespace q7 {

// The few system calls whose outcome decides whether a write is private and
// lasting, gathered so that tests can watch them or make them fail where the
// real file system cannot be made to (a folder that will not synchronise, a
// file system without RENAME_NOREPLACE). The writers run on the model's
// queues, so the calls are shared by the whole process; only tests replace
// them (ReplacedFileSystemCalls).
struct FileSystemCalls {
    // Renames from to to only when nothing is at to (renameat2 with
    // RENAME_NOREPLACE); returns 0 or the error number.
    std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> renameWithoutReplacing;
    // Makes the names in folder reach the disk (fsync of the folder); returns
    // 0 or the error number, EACCES when the folder may not be opened for it
    // (a drop box, which may be written but not read).
    std::function<int(const std::filesystem::path& folder)> synchronizeFolder;
    // Makes everything on the file system that holds the open descriptor
    // reach the disk (syncfs); returns 0 or the error number.
    std::function<int(int descriptor)> synchronizeFileSystem;
    // Told of every temporary file the moment it exists, before a byte is
    // written to it; the system's calls do nothing here.
    std::function<void(const std::filesystem::path& file, int descriptor)> temporaryFileCreated;

    // The system's own calls.
    static FileSystemCalls system();
    // The calls the writers make now: the system's, unless a test replaced them.
    static FileSystemCalls current();
};

// Makes the writers use other calls while it lives; for tests.
class ReplacedFileSystemCalls final {
public:
    explicit ReplacedFileSystemCalls(FileSystemCalls calls);
    ~ReplacedFileSystemCalls();
    ReplacedFileSystemCalls(const ReplacedFileSystemCalls&) = delete;
    ReplacedFileSystemCalls& operator=(const ReplacedFileSystemCalls&) = delete;

private:
    FileSystemCalls previous_;
};

} // namespace q7
