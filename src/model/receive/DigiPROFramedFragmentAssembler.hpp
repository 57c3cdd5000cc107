#pragma once

#include "core/base/Bytes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace q7 {

// Joins a DigiPRO waveform message that arrives cut into framed pieces while
// receiving: a short first piece ending in F7, then continuation messages
// (F0, 7-bit bytes, F7) whose inner bytes are the rest. Holds at most one
// incomplete waveform; passes on the joined 7,027-byte message, or the
// received messages unchanged when the join fails. No message is ever lost:
// each leaves through some output, or inside the joined message.
class DigiPROFramedFragmentAssembler final {
public:
    struct Transition {
        enum class Kind { buffered, joined, rejected, flushed, none };

        Kind kind = Kind::none;
        std::optional<int> position;
        std::int64_t fragmentCount = 0;
        std::int64_t rawByteCount = 0;
        std::int64_t assembledByteCount = 0; // buffered
        std::string reason;                  // rejected

        friend bool operator==(const Transition&, const Transition&) = default;
    };

    struct Output {
        std::vector<Bytes> messages; // to pass on, in order
        Transition transition;
    };

    Output consume(const Bytes& message);
    // Ends an incomplete assembly when a receive stops, passing its messages on.
    Output flush();

    bool isAssembling() const noexcept { return pending_.has_value(); }

private:
    struct Pending {
        std::optional<int> position;
        Bytes assembledBody; // never longer than 7,026 bytes
        std::vector<Bytes> originalMessages;
        std::int64_t rawByteCount = 0;
    };

    Output reject(const Bytes& message, std::string reason);
    std::vector<Bytes> takePendingMessages();

    std::optional<Pending> pending_;
};

} // namespace q7
