#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace q7::testing_support {

// Makes a folder read-only while the object lives. Its permissions become
// 0500; a process that permissions do not stop (root) also marks it
// immutable, where the file system allows. isEffective() tells whether it
// worked.
class ReadOnlyFolder final {
public:
    explicit ReadOnlyFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
        ::chmod(folder_.c_str(), S_IRUSR | S_IXUSR);
        if (!isEffective()) {
            immutable_ = setImmutable(true);
        }
    }
    ~ReadOnlyFolder() {
        if (immutable_) {
            setImmutable(false);
        }
        ::chmod(folder_.c_str(), S_IRWXU);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    // Whether creating a file in the folder fails now.
    bool isEffective() const {
        const auto probe = folder_ / ".probe";
        const int descriptor = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR);
        if (descriptor < 0) {
            return true;
        }
        ::close(descriptor);
        ::unlink(probe.c_str());
        return false;
    }

private:
    bool setImmutable(bool on) const {
        const int descriptor = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor < 0) {
            return false;
        }
        int flags = 0;
        bool done = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            done = ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(descriptor);
        return done;
    }

    std::filesystem::path folder_;
    bool immutable_ = false;
};

} // namespace q7::testing_support
