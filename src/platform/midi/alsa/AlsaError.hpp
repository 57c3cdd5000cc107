#pragma once

#include "core/base/Error.hpp"

#include <concepts>
#include <initializer_list>
#include <string>

namespace q7 {

// An alsa-lib call that returned a negative status, with the call's name.
class AlsaError final : public Error {
public:
    enum class Kind {
        callFailed,
    };

    static AlsaError callFailed(std::string call, int status);

    Kind kind() const noexcept { return kind_; }
    const std::string& call() const noexcept { return call_; }
    // The negative errno that alsa-lib returned.
    int status() const noexcept { return status_; }

    std::string textualForm() const;

    friend bool operator==(const AlsaError& a, const AlsaError& b) noexcept {
        return a.kind_ == b.kind_ && a.call_ == b.call_ && a.status_ == b.status_;
    }

private:
    AlsaError(Kind kind, std::string call, int status);

    Kind kind_;
    std::string call_;
    int status_;
};

// Throws AlsaError::callFailed(call, status).
[[noreturn]] void throwAlsaError(const char* call, long status);

// The one check every alsa-lib call goes through: a non-negative status is
// the call's result and passes through; a negative one throws
// AlsaError::callFailed with the call's name.
template <std::signed_integral Status>
Status alsaCheck(const char* call, Status status) {
    if (status < 0) {
        throwAlsaError(call, status);
    }
    return status;
}

// The same, except that a status in expected (such as -EAGAIN when nothing
// is waiting) is an answer rather than a failure and is returned.
template <std::signed_integral Status>
Status alsaCheck(const char* call, Status status, std::initializer_list<int> expected) {
    for (const int answer : expected) {
        if (status == answer) {
            return status;
        }
    }
    return alsaCheck(call, status);
}

// Calls an alsa-lib function through alsaCheck, named after itself:
//   const int port = Q7_ALSA(snd_seq_create_simple_port, seq, "in", caps, type);
#define Q7_ALSA(function, ...) ::q7::alsaCheck(#function, function(__VA_ARGS__))
// With the statuses that are answers in parentheses:
//   if (Q7_ALSA_EXPECTING((-EAGAIN), snd_seq_event_input, seq, &event) == -EAGAIN) ...
#define Q7_ALSA_EXPECTING(expected, function, ...) \
    ::q7::alsaCheck(#function, function(__VA_ARGS__), std::initializer_list<int> Q7_ALSA_LIST expected)
#define Q7_ALSA_LIST(...) {__VA_ARGS__}

// Makes alsa-lib silent: it reports failures only through return values,
// never on standard error. Safe to call any number of times from any thread.
void installSilentAlsaErrorHandler();

} // namespace q7
