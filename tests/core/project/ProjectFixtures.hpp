/*
 * Shared helpers for the project codec tests: byte/text conversion, a builder for legacy files, a
 * check that a call throws one exact codec error, a self-removing temporary folder, and helpers
 * that run Python and read or write whole files. The legacy builder and the error check touch no
 * disk. TemporaryFolder owns a real folder for its lifetime, and runPython writes its script into
 * a folder the caller supplies, such as one from TemporaryFolder.
 */
#pragma once

#include "core/base/Bytes.hpp"
#include "core/project/Q7ProjectCodec.hpp"
#include "core/base/TextualForm.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace q7::testing {

inline Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

inline std::string textOf(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A legacy file: header, version, sample position and records, each ended by NUL.
inline Bytes legacyFile(std::string_view samplePosition, std::initializer_list<std::string_view> records = {}) {
    // The explicit length 14 keeps the embedded NULs: 11 header characters, a NUL, the version
    // digit 0 and a NUL. Built from a plain C string, the text would stop at the first NUL.
    std::string text{"Q7 Filelist\0" "0\0", 14};
    text += samplePosition;
    text += '\0';
    for (const std::string_view record : records) {
        text += record;
        text += '\0';
    }
    return bytesOf(text);
}

// Runs the call and checks that it throws exactly the expected error.
inline void expectProjectError(const std::function<void()>& call, const Q7ProjectCodecError& expected) {
    // Passes only if the call throws a Q7ProjectCodecError equal to expected and with the same
    // sentence. Returning normally is a failure, and an exception of another type escapes and
    // fails the test.
    try {
        call();
        ADD_FAILURE() << "expected " << expected.textualForm() << ", nothing was thrown";
    } catch (const Q7ProjectCodecError& error) {
        EXPECT_EQ(error, expected) << error.textualForm() << " / expected " << expected.textualForm();
        EXPECT_EQ(std::string(error.what()), std::string(expected.what()));
    }
}

// A fresh folder under the system's temporary folder, removed with
// everything in it (links are removed, never followed).
class TemporaryFolder final {
public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "q7project-XXXXXX").native();
        // mkdtemp replaces the trailing XXXXXX in pattern in place, so afterwards pattern names
        // the created folder.
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        // Resolve the temporary folder itself so that tests compare plain paths.
        path_ = std::filesystem::canonical(pattern);
    }
    ~TemporaryFolder() {
        // Removal errors are ignored, because a destructor must not throw.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // Copying is deleted because each copy's destructor would remove the same folder.
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    std::filesystem::path makeFolder(const std::filesystem::path& relative) const {
        std::filesystem::create_directories(path_ / relative);
        return path_ / relative;
    }
    std::filesystem::path makeFile(const std::filesystem::path& relative) const {
        std::filesystem::create_directories((path_ / relative).parent_path());
        // Writes one byte so the file exists and is not empty; missing parent folders are created
        // first.
        std::ofstream(path_ / relative) << "x";
        return path_ / relative;
    }
    std::filesystem::path makeLink(const std::filesystem::path& relative, const std::filesystem::path& target) const {
        // The target is stored as given and not checked, so the link may dangle. The link's parent
        // folder must already exist.
        std::filesystem::create_symlink(target, path_ / relative);
        return path_ / relative;
    }

private:
    std::filesystem::path path_;
};

struct ProcessResult {
    int status = -1;
    std::string output;
};

inline bool hasPython() {
    // Checked once per process and cached. The shell command returns 0 only if python3 starts and
    // exits with 0.
    static const bool found = std::system("python3 -c pass >/dev/null 2>&1") == 0;
    return found;
}

// Runs a Python script with its standard output captured.
inline ProcessResult runPython(const std::filesystem::path& folder, std::string_view script,
                               const std::string& arguments = {}) {
    const std::filesystem::path scriptFile = folder / "script.py";
    std::ofstream(scriptFile) << script;
    // The script path is single-quoted, but arguments are inserted as given, so the caller must
    // quote them.
    const std::string command = "python3 '" + scriptFile.native() + "' " + arguments;
    ProcessResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        // If the pipe cannot be opened, status stays -1 and output stays empty.
        return result;
    }
    char buffer[4096];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.output.append(buffer, count);
    }
    // pclose returns the shell's wait status, so 0 means the script exited with 0. Only standard
    // output is captured.
    result.status = ::pclose(pipe);
    return result;
}

inline Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as empty bytes.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace q7::testing
