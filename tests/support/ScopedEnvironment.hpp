#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace q7::testing_support {

// Sets (or, given none, unsets) one environment variable of this process
// while it lives, then puts back what was there. Only for tests that run no
// other thread meanwhile.
class EnvironmentVariable final {
public:
    EnvironmentVariable(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* saved = std::getenv(name)) {
            saved_ = saved;
        }
        apply(value);
    }
    ~EnvironmentVariable() { apply(saved_); }
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

private:
    void apply(const std::optional<std::string>& value) const {
        if (value) {
            ::setenv(name_.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

    std::string name_;
    std::optional<std::string> saved_;
};

// The user's locale for every category: LC_ALL set to name while it lives.
class UserLocale final {
public:
    explicit UserLocale(const char* name) : all_("LC_ALL", name) {}

private:
    EnvironmentVariable all_;
};

} // namespace q7::testing_support
