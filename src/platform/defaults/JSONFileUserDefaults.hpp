#pragma once

#include "platform/defaults/UserDefaults.hpp"
#include "platform/files/FileLock.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace q7 {

// Settings kept in one JSON file (UserDefaultsFileFormat describes its text),
// normally UserDefaultsLocation::standardFile().
//
// Files: missing folders are made 0700 and the file 0600, with those
// permissions from the start. Every change rewrites the whole file
// atomically: a temporary file beside it, fsync, rename.
//
// Sharing: processes that use the same file take turns through an exclusive
// flock on "<file>.lock" beside it (never removed), held for a whole
// read-modify-write. Changes are made on the thread that draws the window, so
// the lock is waited for only briefly (lockPatience): a lock that someone
// keeps longer (a stopped instance, a network folder that does not answer)
// fails the write, reported as any failed write is. Later changes then wait
// for it only as long as another instance's write takes
// (heldLockPatienceLimit, or lockPatience's limit when shorter), until one
// gets it and writes.
// Under the lock a change reads the file again and applies only this
// object's unwritten changes to it, so settings that another process wrote
// meanwhile are kept; an update is applied to the key's value in the file as
// read then. Reads answer from memory: the file as this object last read or
// wrote it, with its unwritten changes on top.
//
// Reading: only a regular file (or a link to one) of at most maximumFileBytes
// is read; it is opened without blocking, so a pipe or a device in its place
// is never waited on or read.
//
// Links: a settings file that is a symbolic link (as dotfile managers make)
// stays one. Writes replace the file it leads to, beside that file, keeping
// its permissions; a damaged one is moved aside in its own folder. A link to
// nothing is left alone like a pipe in its place (see Damage): the settings
// live in memory, and no file is created where it leads, which may be storage
// not mounted now. The lock file is never created through a link, and one
// that is no regular file makes the settings unwritable.
//
// Damage: a file that is not a JSON object of settings, is nested deeper than
// settings ever are or is larger than maximumFileBytes is moved aside to
// "<file>.corrupt-<UTC time>" (never over another file) and the store starts
// empty, so nothing the user had is overwritten; the file is written again
// with the next change. Entries of a shape this
// program does not know are passed over by reads and kept by rewrites. A file
// that cannot be read at all (permissions, a folder, pipe or device in its
// place) is left alone and never written over.
//
// Failures: set and remove never throw. A change that cannot be written stays
// in memory, is written with the next change or synchronize(), and is
// reported to the write failure handler and by lastWriteError(). A key that
// is not valid UTF-8 cannot be named in JSON: its setting lives in memory
// only, and setting it is reported the same way.
class JSONFileUserDefaults final : public UserDefaults {
public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    // Far more than the settings and the list of files to reopen ever take;
    // more is not read, and a change that would write more is refused.
    static constexpr std::uint64_t maximumFileBytes = 16 * 1024 * 1024;
    // The wait for the lock once it was found held past lockPatience.
    static constexpr FileLockPatience::Duration heldLockPatienceLimit = std::chrono::milliseconds(50);

    // Reads the file at once; wallClock names files moved aside.
    explicit JSONFileUserDefaults(std::filesystem::path file, WallClock wallClock = std::chrono::system_clock::now,
                                  FileLockPatience lockPatience = {});

    std::optional<UserDefaultsValue> value(std::string_view key) const override;
    void set(std::string_view key, UserDefaultsValue value) override;
    void remove(std::string_view key) override;
    void update(std::string_view key, const Update& update) override;

    // Writes unwritten changes now; true when none is left that would alter a
    // setting as this object last read or wrote it. Reports a failure as a
    // change does.
    bool synchronize() override;

    // Called, outside the store's lock, with the sentence of each failure.
    void setWriteFailureHandler(WriteFailureHandler handler) override;
    std::optional<std::string> lastWriteError() const override;
    std::optional<std::string> readError() const override;
    // Where each damaged file found by this object was moved.
    std::vector<std::filesystem::path> movedAsideFiles() const override;
    std::optional<std::filesystem::path> storageFile() const override { return file_; }

    const std::filesystem::path& file() const noexcept { return file_; }

private:
    using Change = std::optional<UserDefaultsValue>; // none removes the key
    // A failure to report, with the handler to tell, taken under the lock.
    struct Failure {
        std::string sentence;
        WriteFailureHandler handler;
    };

    // Called by the constructor, before any other thread can see the object.
    void load();
    // Makes change the key's unwritten change, or (unless it replaces
    // whatever is unwritten) applies it after that one.
    std::optional<Failure> apply(std::string_view key, Update change, bool replaces);

    // The members below are called with mutex_ held (or by the constructor).
    // The file lock, waited for with lockPatience_, or at most
    // heldLockPatienceLimit while the last try found it held by someone
    // else. Throws FileError.
    FileLock acquireLock();
    std::optional<Failure> keepInMemory(std::string_view key, Change change);
    std::optional<Failure> writeUnwritten();
    // The key's value in the file as last read or written.
    Change storedValue(std::string_view key) const;
    bool unwrittenAltersSettings() const;
    // The entries of the file: an empty object when it is missing, none when
    // it is damaged or too large. Throws FileError when it cannot be read, and
    // std::runtime_error when it is no regular file.
    std::optional<nlohmann::json> soundEntries() const;
    // The entries when nothing is read at file_: none. A dangling link there
    // throws std::runtime_error, unless it leads where this store moved a
    // damaged file away.
    nlohmann::json missingEntries() const;
    // The same, with the file lock held: a damaged file is moved aside and
    // reads as empty. Throws FileError.
    nlohmann::json lockedEntries();
    Failure failed(std::string sentence);
    // Tells the handler, outside the lock.
    static void notify(std::optional<Failure> failure);

    const std::filesystem::path file_;
    const std::filesystem::path lockFile_;
    const WallClock wallClock_;
    const FileLockPatience lockPatience_;

    mutable std::mutex mutex_;
    nlohmann::json stored_ = nlohmann::json::object(); // the file as last read or written
    // Each applied, under the file lock, to the key's value in the file.
    std::map<std::string, Update, std::less<>> unwritten_;
    std::map<std::string, UserDefaultsValue, std::less<>> memoryOnly_;
    std::optional<std::string> lastWriteError_;
    std::optional<std::string> readError_;
    std::vector<std::filesystem::path> movedAside_;
    // Where a link at file_ led to a damaged file that was moved aside.
    std::filesystem::path vacatedLinkTarget_;
    bool lockFoundHeld_ = false;
    WriteFailureHandler writeFailureHandler_;
};

} // namespace q7
