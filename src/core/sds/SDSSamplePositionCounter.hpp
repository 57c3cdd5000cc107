#pragma once

#include <cstdint>
#include <string>

namespace q7 {

// The SDS sample number to use next; it wraps from 16383 to 0.
class SDSSamplePositionCounter final {
public:
    // Throws SDSError::valueOutOfRange("samplePosition", current, 16383) above 16383.
    explicit SDSSamplePositionCounter(std::uint16_t current);

    std::uint16_t current() const noexcept { return current_; }

    // Returns current, then advances.
    std::uint16_t takeAndIncrement() noexcept;
    // 16383 becomes 0; anything else grows by 1.
    void advance() noexcept;

    std::string textualForm() const;
    friend bool operator==(const SDSSamplePositionCounter&, const SDSSamplePositionCounter&) = default;

private:
    std::uint16_t current_;
};

} // namespace q7
