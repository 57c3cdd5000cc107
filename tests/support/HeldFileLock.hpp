#pragma once

#include "platform/files/FileLock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <vector>

namespace q7::testing_support {

// Holds the lock of a lock file through an open file description of its own,
// as another process would: flock locks belong to the open file description,
// so a FileLock of this process conflicts with it.
class HeldFileLock final {
public:
    explicit HeldFileLock(const std::filesystem::path& lockFile)
        : descriptor_(::open(lockFile.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600)) {
        EXPECT_GE(descriptor_, 0) << lockFile;
        EXPECT_EQ(::flock(descriptor_, LOCK_EX | LOCK_NB), 0) << lockFile;
    }
    ~HeldFileLock() { letGo(); }
    HeldFileLock(const HeldFileLock&) = delete;
    HeldFileLock& operator=(const HeldFileLock&) = delete;

    void letGo() {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
            descriptor_ = -1;
        }
    }

private:
    int descriptor_;
};

// A lock patience whose clock moves only by its own pauses, which it records;
// it can act during a pause, as another holder letting go meanwhile would.
class ScriptedLockPatience final {
public:
    FileLockPatience patience(FileLockPatience::Duration limit = FileLockPatience{}.limit) {
        return {.limit = limit,
                .interval = FileLockPatience{}.interval,
                .now = [this] { return now_; },
                .pause =
                    [this](FileLockPatience::Duration pause) {
                        pauses.push_back(pause);
                        now_ += pause;
                        if (duringPause) {
                            duringPause(pauses.size());
                        }
                    }};
    }

    std::chrono::steady_clock::duration waited() const {
        std::chrono::steady_clock::duration total{};
        for (const auto pause : pauses) {
            total += pause;
        }
        return total;
    }

    std::vector<FileLockPatience::Duration> pauses;
    std::function<void(std::size_t pauseNumber)> duringPause;

private:
    std::chrono::steady_clock::time_point now_{};
};

} // namespace q7::testing_support
