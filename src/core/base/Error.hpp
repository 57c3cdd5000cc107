#pragma once

#include <exception>
#include <string>
#include <utility>

namespace q7 {

// Base of every error the system throws. what() is the complete user sentence.
// Each error enumeration derives from it with a Kind enum and its payload;
// equality compares kind and payload, never the sentence.
class Error : public std::exception {
public:
    const char* what() const noexcept override { return description_.c_str(); }
    const std::string& description() const noexcept { return description_; }

protected:
    explicit Error(std::string description) : description_(std::move(description)) {}

private:
    std::string description_;
};

} // namespace q7
