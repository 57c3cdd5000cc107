/*
 * Keeps settings in one JSON file shared with other processes: mutex_ guards this object's memory,
 * and a file lock guards each read-modify-write of the file. A set, remove or update on a valid
 * UTF-8 key records a pending Update in unwritten_ and at once calls writeUnwritten. That call
 * rereads the file under the lock, replays every pending Update on the values read, checks the
 * size and writes atomically. Reads layer memoryOnly_, then pending updates over stored_, then
 * stored_. A failure is packed with its handler under mutex_, and notify calls the handler only
 * after the mutex is released.
 */
#include "platform/defaults/JSONFileUserDefaults.hpp"

#include "core/base/TextualForm.hpp"
#include "core/base/Unicode.hpp"
#include "platform/defaults/UserDefaultsFileFormat.hpp"
#include "platform/files/FileContents.hpp"
#include "platform/files/FileError.hpp"
#include "platform/files/FileLock.hpp"
#include "platform/files/MoveAside.hpp"
#include "platform/files/PrivateFiles.hpp"
#include "platform/files/SymbolicLinks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

namespace q7 {
namespace {

using json = nlohmann::json;

std::string_view textOf(const Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

ByteSpan bytesOf(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

std::string notRegularFileSentence(const std::filesystem::path& file) {
    return fmt::format("Q7Desk could not read {}: it is not a regular file.", q7::quoted(file.string()));
}

std::string danglingLinkSentence(const std::filesystem::path& file, const std::filesystem::path& target) {
    return fmt::format("Q7Desk could not read {}: it is a symbolic link to {}, which does not exist.",
                       q7::quoted(file.string()), q7::quoted(target.string()));
}

std::string oversizeSentence(const std::filesystem::path& file, std::size_t size) {
    return fmt::format("Q7Desk did not write {}: the settings would take {} bytes, more than the {} bytes a "
                       "settings file may hold.",
                       q7::quoted(file.string()), size, JSONFileUserDefaults::maximumFileBytes);
}

std::string unnameableKeySentence(std::string_view key) {
    return fmt::format("Q7Desk cannot save the setting {}: its name is not valid UTF-8.",
                       q7::quoted(Unicode::validated(key)));
}

} // namespace

// lockFile_ is the settings path with ".lock" appended (settings.json gives settings.json.lock)
// and relies on file_ being declared first; load() runs in the body, after every member is set.
JSONFileUserDefaults::JSONFileUserDefaults(std::filesystem::path file, WallClock wallClock,
                                           FileLockPatience lockPatience)
    : file_(std::move(file)), lockFile_(file_.string() + ".lock"), wallClock_(std::move(wallClock)),
      lockPatience_(std::move(lockPatience)) {
    load();
}

std::optional<UserDefaultsValue> JSONFileUserDefaults::value(std::string_view key) const {
    std::lock_guard lock(mutex_);
    // Keys that are not valid UTF-8 go only to memoryOnly_, never to unwritten_, so this lookup
    // must come first.
    if (const auto found = memoryOnly_.find(key); found != memoryOnly_.end()) {
        return found->second;
    }
    if (const auto found = unwritten_.find(key); found != unwritten_.end()) {
        // A pending change is replayed on the stored value at each read, so two chained +1 updates
        // over a stored 5 read as 7 before they are written.
        return found->second(storedValue(key));
    }
    return storedValue(key);
}

void JSONFileUserDefaults::set(std::string_view key, UserDefaultsValue value) {
    // replaces is true, so a set discards any pending update for the key, since the new value does
    // not depend on it.
    notify(apply(key, [value = std::move(value)](const Change&) -> Change { return value; }, true));
}

void JSONFileUserDefaults::remove(std::string_view key) {
    notify(apply(key, [](const Change&) -> Change { return std::nullopt; }, true));
}

void JSONFileUserDefaults::update(std::string_view key, const Update& update) {
    // replaces is false, so this update runs after any pending one and two counter increments both
    // take effect on whatever the file holds when written.
    notify(apply(key, update, false));
}

bool JSONFileUserDefaults::synchronize() {
    std::optional<Failure> failure;
    bool lost = false;
    {
        std::lock_guard lock(mutex_);
        if (unwritten_.empty()) {
            return true;
        }
        failure = writeUnwritten();
        // A failed write whose pending changes would leave every setting as stored_ holds it is
        // not counted as lost, so synchronize still answers true.
        lost = failure && unwrittenAltersSettings();
    }
    notify(std::move(failure));
    return !lost;
}

void JSONFileUserDefaults::setWriteFailureHandler(WriteFailureHandler handler) {
    std::lock_guard lock(mutex_);
    writeFailureHandler_ = std::move(handler);
}

std::optional<std::string> JSONFileUserDefaults::lastWriteError() const {
    std::lock_guard lock(mutex_);
    return lastWriteError_;
}

std::optional<std::string> JSONFileUserDefaults::readError() const {
    std::lock_guard lock(mutex_);
    return readError_;
}

std::vector<std::filesystem::path> JSONFileUserDefaults::movedAsideFiles() const {
    std::lock_guard lock(mutex_);
    return movedAside_;
}

void JSONFileUserDefaults::load() {
    try {
        if (auto entries = soundEntries()) {
            stored_ = std::move(*entries);
            return;
        }
        // Damaged: only under the lock is it sure that no other process has
        // just moved it aside and written a sound file in its place.
        const FileLock lock = acquireLock();
        stored_ = lockedEntries();
    } catch (const FileError& error) {
        // A load failure also counts as the latest write error, so lastWriteError() shows it until
        // a write succeeds.
        lastWriteError_ = error.what();
        // Moved aside, though its new name may not last: the settings start
        // empty as after any damaged file, and writes go on.
        if (error.kind() != FileError::Kind::synchronizeFolder) {
            readError_ = error.what();
        }
    } catch (const std::exception& error) {
        lastWriteError_ = error.what();
        readError_ = error.what();
    }
}

std::optional<JSONFileUserDefaults::Failure> JSONFileUserDefaults::apply(std::string_view key, Update change,
                                                                        bool replaces) {
    std::lock_guard lock(mutex_);
    if (!UserDefaultsFileFormat::isStorableKey(key)) {
        const auto found = memoryOnly_.find(key);
        // The update sees the in-memory value; a result of none erases the key without any report,
        // while a value is kept and reported as unsavable.
        return keepInMemory(key, change(found == memoryOnly_.end() ? Change() : Change(found->second)));
    }
    const auto [found, added] = unwritten_.try_emplace(std::string(key));
    if (added || replaces) {
        found->second = std::move(change);
    } else {
        // Order is kept: first runs on the stored value and then on its result, so a pending set
        // to 2 followed by an add-1 update writes 3 whatever the file holds.
        found->second = [first = std::move(found->second), then = std::move(change)](const Change& stored) {
            return then(first(stored));
        };
    }
    // Every pending key is written, not only this one, so an earlier failed change is retried
    // here.
    return writeUnwritten();
}

std::optional<JSONFileUserDefaults::Failure> JSONFileUserDefaults::keepInMemory(std::string_view key, Change change) {
    if (!change) {
        if (const auto found = memoryOnly_.find(key); found != memoryOnly_.end()) {
            memoryOnly_.erase(found);
        }
        return std::nullopt;
    }
    memoryOnly_.insert_or_assign(std::string(key), std::move(*change));
    return failed(unnameableKeySentence(key));
}

std::optional<JSONFileUserDefaults::Failure> JSONFileUserDefaults::writeUnwritten() {
    try {
        PrivateFiles::createFolders(file_.parent_path());
        const FileLock lock = acquireLock();
        json entries = lockedEntries();
        for (const auto& [key, change] : unwritten_) {
            const auto found = entries.find(key);
            // An entry of unknown shape decodes as none, so an update sees the key as missing;
            // keys with no pending change are left as they are.
            if (Change next = change(found == entries.end() ? Change() : UserDefaultsFileFormat::decoded(*found))) {
                entries[key] = UserDefaultsFileFormat::encoded(*next);
            } else {
                entries.erase(key);
            }
        }
        const std::string text = UserDefaultsFileFormat::serialized(entries);
        // A refused write leaves unwritten_ and stored_ as they were, so the changes stay pending
        // for the next try.
        if (text.size() > maximumFileBytes) {
            return failed(oversizeSentence(file_, text.size()));
        }
        PrivateFiles::writeAtomically(file_, bytesOf(text));
        // stored_ is replaced only after the atomic write succeeds, so it matches the file as this
        // object last wrote it.
        stored_ = std::move(entries);
        unwritten_.clear();
        lastWriteError_.reset();
        return std::nullopt;
    } catch (const std::exception& error) {
        // Mostly FileError; whatever it is, set and remove must not throw.
        return failed(error.what());
    }
}

JSONFileUserDefaults::Change JSONFileUserDefaults::storedValue(std::string_view key) const {
    if (const auto found = stored_.find(key); found != stored_.end()) {
        return UserDefaultsFileFormat::decoded(*found);
    }
    return std::nullopt;
}

// A change that sets a key to what it held (as the start's bookkeeping
// does) loses nothing when it is not written.
bool JSONFileUserDefaults::unwrittenAltersSettings() const {
    return std::ranges::any_of(unwritten_, [this](const auto& entry) {
        const Change stored = storedValue(entry.first);
        return entry.second(stored) != stored;
    });
}

FileLock JSONFileUserDefaults::acquireLock() {
    FileLockPatience patience = lockPatience_;
    if (lockFoundHeld_) {
        // It was held past the wait already: one long wait per holder, not
        // one per change. A short one still lets another instance's usual
        // write finish.
        patience.limit = std::min(patience.limit, heldLockPatienceLimit);
    }
    try {
        FileLock lock = FileLock::acquire(lockFile_, patience);
        lockFoundHeld_ = false;
        return lock;
    } catch (const FileError& error) {
        // Only a lock held by someone else sets the flag; success or any other failure clears it,
        // so the next try waits the full patience.
        lockFoundHeld_ = error.kind() == FileError::Kind::lockHeld;
        throw;
    }
}

std::optional<nlohmann::json> JSONFileUserDefaults::soundEntries() const {
    const FileContents::Read read = FileContents::readRegularFile(file_, maximumFileBytes);
    switch (read.kind) {
    case FileContents::Read::Kind::missing: return missingEntries();
    case FileContents::Read::Kind::notRegularFile: throw std::runtime_error(notRegularFileSentence(file_));
    case FileContents::Read::Kind::tooLarge: return std::nullopt;
    case FileContents::Read::Kind::contents: break;
    }
    return UserDefaultsFileFormat::parsed(textOf(read.bytes));
}

nlohmann::json JSONFileUserDefaults::missingEntries() const {
    if (!SymbolicLinks::isLink(file_)) {
        return json::object();
    }
    // A link to nothing is left alone, unless this store moved away the
    // damaged file it led to: the link then gets a sound file again.
    std::filesystem::path target = SymbolicLinks::finalTarget(file_);
    // vacatedLinkTarget_ stays empty until lockedEntries moves a damaged file out from behind a
    // link.
    if (target != vacatedLinkTarget_) {
        throw std::runtime_error(danglingLinkSentence(file_, target));
    }
    return json::object();
}

nlohmann::json JSONFileUserDefaults::lockedEntries() {
    if (auto entries = soundEntries()) {
        return std::move(*entries);
    }
    // Resolved before the move, since afterwards the link leads nowhere; compared with file_ below
    // to tell whether a link was followed.
    std::filesystem::path damaged = SymbolicLinks::finalTarget(file_);
    MovedAside moved = moveAside(file_, "corrupt", wallClock_());
    // Recorded even when its new name may not last: it is there now.
    movedAside_.push_back(std::move(moved.path));
    if (damaged != file_) {
        // The link would lead to nothing now, and a later start (or another
        // instance) would refuse it; it gets a sound, empty file at once.
        // Should that fail, this store still fills the place with its next
        // write.
        vacatedLinkTarget_ = std::move(damaged);
        try {
            PrivateFiles::writeAtomically(file_, bytesOf(UserDefaultsFileFormat::serialized(json::object())));
        } catch (const FileError&) {
        }
    }
    // The throw comes after recording and refilling, so callers catch a FileError with the move
    // already done and movedAside_ updated.
    if (moved.synchronizeFailure) {
        throw *moved.synchronizeFailure;
    }
    return json::object();
}

JSONFileUserDefaults::Failure JSONFileUserDefaults::failed(std::string sentence) {
    lastWriteError_ = sentence;
    // The handler is copied under mutex_ so that notify can call it after the lock is released,
    // even if setWriteFailureHandler replaces it meanwhile.
    return Failure{std::move(sentence), writeFailureHandler_};
}

void JSONFileUserDefaults::notify(std::optional<Failure> failure) {
    if (failure && failure->handler) {
        failure->handler(failure->sentence);
    }
}

} // namespace q7
