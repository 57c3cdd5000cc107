#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace q7 {

// A question the model puts to the user and waits for: the interface shows
// it as a modal alert, tests answer it from a script.
struct ModalAlert {
    enum class Style { informational, warning };

    Style style = Style::informational;
    std::string message;
    std::string informativeText;
    std::vector<std::string> buttons; // the first is the default
};

class ModalAlertPresenting {
public:
    // The index of the button the user chose; the number of buttons when the
    // alert was closed without one.
    using Completion = std::function<void(std::size_t)>;

    virtual ~ModalAlertPresenting() = default;
    // Shows the alert and returns; the answer comes later through the
    // completion, on the main thread (the interface never waits in a loop of
    // its own). Tests answer at once.
    virtual void present(const ModalAlert& alert, Completion completion) = 0;
};

} // namespace q7
