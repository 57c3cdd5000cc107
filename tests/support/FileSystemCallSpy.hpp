#pragma once

#include "platform/files/FileSystemCalls.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace q7::testing_support {

// Watches, while it lives, the system calls the file writers make to keep a
// write private and lasting, and makes some of them fail on demand. The
// writers may run on the model's queues: everything is shared under a lock.
class FileSystemCallSpy final {
public:
    // A temporary file as it was the moment it was created.
    struct Temporary {
        std::filesystem::path path;
        unsigned mode;       // its permission bits
        unsigned folderMode; // those of the folder it is in
        long long size;      // bytes written to it so far
    };

    FileSystemCallSpy() : replaced_(calls()) {}

    // Synchronisations of folder answer errorNumber; 0 lets the system
    // synchronise it. EACCES is what a folder that may not be opened answers.
    void failFolderSyncs(const std::filesystem::path& folder, int errorNumber) {
        const std::lock_guard lock(mutex_);
        failingFolder_ = folder;
        folderSyncError_ = errorNumber;
    }
    // Every flush of a whole file system answers errorNumber; 0 lets the system flush it.
    void failFileSystemSyncs(int errorNumber) {
        const std::lock_guard lock(mutex_);
        fileSystemSyncError_ = errorNumber;
    }
    // Every rename that must not replace answers errorNumber; 0 lets the system rename.
    void failRenamesWithoutReplacing(int errorNumber) {
        const std::lock_guard lock(mutex_);
        renameError_ = errorNumber;
    }
    // Calls observe with each folder about to be synchronised, on the writer's thread.
    void onFolderSync(std::function<void(const std::filesystem::path& folder)> observe) {
        const std::lock_guard lock(mutex_);
        atFolderSync_ = std::move(observe);
    }

    std::vector<std::filesystem::path> synchronizedFolders() const {
        const std::lock_guard lock(mutex_);
        return synchronizedFolders_;
    }
    // The files through whose descriptors a whole file system was flushed,
    // as the system names them at that moment.
    std::vector<std::filesystem::path> fileSystemsSynchronizedThrough() const {
        const std::lock_guard lock(mutex_);
        return fileSystemSyncs_;
    }
    std::vector<Temporary> temporaries() const {
        const std::lock_guard lock(mutex_);
        return temporaries_;
    }

private:
    FileSystemCalls calls() {
        FileSystemCalls calls = FileSystemCalls::system();
        const FileSystemCalls system = FileSystemCalls::system();
        calls.synchronizeFolder = [this, system](const std::filesystem::path& folder) {
            std::function<void(const std::filesystem::path&)> observe;
            int error = 0;
            {
                const std::lock_guard lock(mutex_);
                synchronizedFolders_.push_back(folder);
                observe = atFolderSync_;
                error = folder == failingFolder_ ? folderSyncError_ : 0;
            }
            if (observe) {
                observe(folder);
            }
            return error != 0 ? error : system.synchronizeFolder(folder);
        };
        calls.synchronizeFileSystem = [this, system](int descriptor) {
            std::error_code unnamed;
            std::filesystem::path file =
                std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(descriptor), unnamed);
            int error = 0;
            {
                const std::lock_guard lock(mutex_);
                fileSystemSyncs_.push_back(std::move(file));
                error = fileSystemSyncError_;
            }
            return error != 0 ? error : system.synchronizeFileSystem(descriptor);
        };
        calls.renameWithoutReplacing = [this, system](const std::filesystem::path& from,
                                                      const std::filesystem::path& to) {
            int error = 0;
            {
                const std::lock_guard lock(mutex_);
                error = renameError_;
            }
            return error != 0 ? error : system.renameWithoutReplacing(from, to);
        };
        calls.temporaryFileCreated = [this](const std::filesystem::path& file, int descriptor) {
            struct stat status {};
            struct stat folderStatus {};
            ::fstat(descriptor, &status);
            ::stat(file.parent_path().c_str(), &folderStatus);
            const std::lock_guard lock(mutex_);
            temporaries_.push_back({file, status.st_mode & 07777u, folderStatus.st_mode & 07777u,
                                    static_cast<long long>(status.st_size)});
        };
        return calls;
    }

    mutable std::mutex mutex_;
    std::filesystem::path failingFolder_;
    int folderSyncError_ = 0;
    int fileSystemSyncError_ = 0;
    int renameError_ = 0;
    std::function<void(const std::filesystem::path&)> atFolderSync_;
    std::vector<std::filesystem::path> synchronizedFolders_;
    std::vector<std::filesystem::path> fileSystemSyncs_;
    std::vector<Temporary> temporaries_;
    ReplacedFileSystemCalls replaced_;
};

} // namespace q7::testing_support
