#pragma once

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
    virtual ~ModalAlertPresenting() = default;
    // The index of the button the user chose.
    virtual std::size_t present(const ModalAlert& alert) = 0;
};

} // namespace q7
