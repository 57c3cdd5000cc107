#pragma once

// libsndfile on a byte buffer in memory: the second implementation that the
// audio codec tests and benchmarks compare ours with. Test-only.

#include "core/base/Bytes.hpp"

#include <sndfile.hh>

#include <algorithm>
#include <cstring>

namespace q7::test {

// A file in memory that libsndfile reads or writes through its virtual I/O.
// Keep it alive, and in place, for as long as a handle opened on it.
class SndfileMemory final {
public:
    explicit SndfileMemory(Bytes bytes = {}) : bytes_(std::move(bytes)) {}
    SndfileMemory(const SndfileMemory&) = delete;
    SndfileMemory& operator=(const SndfileMemory&) = delete;

    SndfileHandle openForReading() {
        position_ = 0;
        return SndfileHandle(io_, this, SFM_READ);
    }

    SndfileHandle openForWriting(int format, int channels, int sampleRate) {
        bytes_.clear();
        position_ = 0;
        return SndfileHandle(io_, this, SFM_WRITE, format, channels, sampleRate);
    }

    const Bytes& bytes() const noexcept { return bytes_; }

private:
    static SndfileMemory& self(void* user) { return *static_cast<SndfileMemory*>(user); }
    static sf_count_t length(void* user) { return static_cast<sf_count_t>(self(user).bytes_.size()); }
    static sf_count_t tell(void* user) { return self(user).position_; }

    static sf_count_t seek(sf_count_t offset, int whence, void* user) {
        SndfileMemory& m = self(user);
        const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m.position_ : length(user);
        m.position_ = std::max<sf_count_t>(0, base + offset);
        return m.position_;
    }

    static sf_count_t read(void* destination, sf_count_t count, void* user) {
        SndfileMemory& m = self(user);
        const sf_count_t available = std::clamp<sf_count_t>(length(user) - m.position_, 0, count);
        std::memcpy(destination, m.bytes_.data() + m.position_, static_cast<std::size_t>(available));
        m.position_ += available;
        return available;
    }

    static sf_count_t write(const void* source, sf_count_t count, void* user) {
        SndfileMemory& m = self(user);
        const auto end = static_cast<std::size_t>(m.position_ + count);
        if (end > m.bytes_.size()) {
            m.bytes_.resize(end);
        }
        std::memcpy(m.bytes_.data() + m.position_, source, static_cast<std::size_t>(count));
        m.position_ += count;
        return count;
    }

    Bytes bytes_;
    sf_count_t position_ = 0;
    SF_VIRTUAL_IO io_{&length, &seek, &read, &write, &tell};
};

} // namespace q7::test
