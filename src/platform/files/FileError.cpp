/*
 * Builds FileError values whose what() is one sentence: the action phrase, the quoted path, an
 * optional detail, then the system's message and the error number. failed covers every errno-based
 * kind. notRegularFile and lockHeld write sentences of their own. naming rebuilds any of the three
 * for another path. textualForm gives the kind's name, the path and the number for structured
 * output.
 */
#include "platform/files/FileError.hpp"

#include "core/base/TextualForm.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

namespace q7 {
namespace {

// Spells each kind as its enumerator name, for textualForm.
const char* caseName(FileError::Kind kind) {
    using Kind = FileError::Kind;
    switch (kind) {
    case Kind::createFolder: return "createFolder";
    case Kind::createFile: return "createFile";
    case Kind::createReplacement: return "createReplacement";
    case Kind::createStagingFolder: return "createStagingFolder";
    case Kind::open: return "open";
    case Kind::read: return "read";
    case Kind::lock: return "lock";
    case Kind::setPermissions: return "setPermissions";
    case Kind::write: return "write";
    case Kind::truncate: return "truncate";
    case Kind::synchronize: return "synchronize";
    case Kind::synchronizeFolder: return "synchronizeFolder";
    case Kind::close: return "close";
    case Kind::rename: return "rename";
    case Kind::moveAside: return "moveAside";
    case Kind::notRegularFile: return "notRegularFile";
    case Kind::lockHeld: return "lockHeld";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

// The verb phrase that goes before the path: rename with ENOENT reads "Q7Desk could not move into
// place", then the quoted path, then ": No such file or directory (error 2)."
const char* action(FileError::Kind kind) {
    using Kind = FileError::Kind;
    switch (kind) {
    case Kind::createFolder: return "create the folder";
    case Kind::createFile: return "create the file";
    // A plain "save", since detail adds which step of saving failed.
    case Kind::createReplacement: return "save";
    case Kind::createStagingFolder: return "save into";
    case Kind::open: return "open";
    case Kind::read: return "read";
    case Kind::lock: return "lock";
    case Kind::setPermissions: return "set the permissions of";
    case Kind::write: return "write to";
    case Kind::truncate: return "shorten";
    case Kind::synchronize: return "save to disk";
    case Kind::synchronizeFolder: return "save to disk the folder that holds";
    case Kind::close: return "close";
    case Kind::rename: return "move into place";
    case Kind::moveAside: return "move aside";
    // naming sends these two kinds to their own factories, so these phrases appear only when
    // failed is called with them directly.
    case Kind::notRegularFile: return "use";
    case Kind::lockHeld: return "lock";
    }
    return "";
}

// What failed, for the kinds where naming the action and the path does not
// say it; added after the path.
const char* detail(FileError::Kind kind) {
    using Kind = FileError::Kind;
    switch (kind) {
    case Kind::createReplacement: return ": the new file that replaces it could not be created in its folder";
    case Kind::createStagingFolder:
        return ": the hidden folder in which the files are prepared could not be made in it";
    // Starts with a comma, not a colon, so the consequence reads as part of the same sentence
    // before the system's message.
    case Kind::synchronizeFolder: return ", so a power cut could still undo the change";
    default: return "";
    }
}

} // namespace

FileError::FileError(Kind kind, std::string path, int errorNumber, std::string sentence)
    : Error(std::move(sentence)), kind_(kind), path_(std::move(path)), errorNumber_(errorNumber) {}

FileError FileError::failed(Kind kind, std::string path, int errorNumber) {
    // generic_category().message is the thread-safe strerror.
    std::string sentence = fmt::format("Q7Desk could not {} {}{}: {} (error {}).", action(kind), quoted(path),
                                       detail(kind), std::generic_category().message(errorNumber), errorNumber);
    // The constructor is private, so these factories are the only way to build a FileError and
    // every one carries a sentence.
    return {kind, std::move(path), errorNumber, std::move(sentence)};
}

FileError FileError::notRegularFile(std::string path) {
    std::string sentence = fmt::format("Q7Desk could not use {}: it is not a regular file.", quoted(path));
    return {Kind::notRegularFile, std::move(path), 0, std::move(sentence)};
}

FileError FileError::lockHeld(std::string path) {
    std::string sentence = fmt::format("Q7Desk could not lock {}: another program holds it (perhaps a Q7Desk that "
                                       "is stopped, or a network folder that does not answer).",
                                       quoted(path));
    // The number is fixed to the one flock gave when the lock was refused, so equality and
    // textualForm still carry it.
    return {Kind::lockHeld, std::move(path), EWOULDBLOCK, std::move(sentence)};
}

FileError FileError::naming(std::string path) const {
    // Each kind is rebuilt by the factory that made it, so the sentence keeps its wording; only
    // failed needs the stored error number.
    if (kind_ == Kind::notRegularFile) {
        return notRegularFile(std::move(path));
    }
    if (kind_ == Kind::lockHeld) {
        return lockHeld(std::move(path));
    }
    return failed(kind_, std::move(path), errorNumber_);
}

std::string FileError::textualForm() const {
    // For kind lock, the record starts with "lock", then path and errorNumber fields; what() is
    // not part of it.
    return TextualForm(caseName(kind_)).field("path", path_).field("errorNumber", errorNumber_).str();
}

} // namespace q7
