#pragma once

// Files for the library's tests: a fresh folder per test with files of
// every kind the import tells apart, FIFOs, links and sparse files.

#include "core/audio/AudioFileEncoder.hpp"
#include "core/project/Q7ProjectCodec.hpp"
#include "model/support/ItemFixtures.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace q7::testing {

// A folder under the system's temporary folder, removed with its contents
// (links are removed, never followed).
class FixtureFolder final {
public:
    FixtureFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "q7library-XXXXXX").native();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = std::filesystem::canonical(pattern);
    }
    ~FixtureFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    FixtureFolder(const FixtureFolder&) = delete;
    FixtureFolder& operator=(const FixtureFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    std::filesystem::path write(const std::string& name, const Bytes& bytes) const {
        const auto file = path_ / name;
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return file;
    }
    std::filesystem::path write(const std::string& name, const std::string& text) const {
        return write(name, Bytes(text.begin(), text.end()));
    }
    // A file of size bytes that takes no disk space: holes after the given head.
    std::filesystem::path sparse(const std::string& name, std::int64_t size, const Bytes& head = {}) const {
        const auto file = write(name, head);
        std::filesystem::resize_file(file, static_cast<std::uintmax_t>(size));
        return file;
    }
    std::filesystem::path fifo(const std::string& name) const {
        const auto file = path_ / name;
        if (::mkfifo(file.c_str(), 0600) != 0) {
            throw std::runtime_error("mkfifo failed");
        }
        return file;
    }
    std::filesystem::path folder(const std::string& name) const {
        std::filesystem::create_directory(path_ / name);
        return path_ / name;
    }
    std::filesystem::path link(const std::string& name, const std::filesystem::path& target) const {
        std::filesystem::create_symlink(target, path_ / name);
        return path_ / name;
    }

private:
    std::filesystem::path path_;
};

// A mono 16-bit sample of frames frames at 44,100 Hz.
inline AudioSample monoSample(std::int64_t frames = 1000, std::optional<AudioLoop> loop = std::nullopt) {
    AudioSample::Channel channel(static_cast<std::size_t>(frames));
    for (std::size_t i = 0; i < channel.size(); ++i) {
        channel[i] = static_cast<std::int32_t>((i % 64) << 24);
    }
    return AudioSample(44'100, {std::move(channel)}, 16, false, loop);
}

inline Bytes wavFile(std::optional<AudioLoop> loop = std::nullopt) {
    return AudioFileEncoder::wav(monoSample(1000, loop), AudioFileEncoder::WAVEncoding::pcm16());
}

inline Bytes aiffFile() { return AudioFileEncoder::aiff(monoSample(), AudioFileEncoder::AIFFEncoding::pcm16()); }

inline Bytes aifcFile() { return AudioFileEncoder::aiff(monoSample(), AudioFileEncoder::AIFFEncoding::aifcSowt16()); }

inline Bytes sysExFile() { return sps1UWName(); }

// A legacy file list written for the given place.
inline Bytes fileList(const std::filesystem::path& at, std::vector<Q7ProjectItem> items,
                      std::uint32_t samplePosition = 0) {
    return Q7ProjectCodec::encode(Q7Project{samplePosition, std::move(items)}, Q7ProjectFormat::legacyV0, at);
}

} // namespace q7::testing
