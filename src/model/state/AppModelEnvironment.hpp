#pragma once

#include "platform/defaults/UserDefaults.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MonotonicClock.hpp"
#include "platform/midi/MIDIPlatform.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace q7 {

// A modal question with the warning style.
struct AppModelQuestion {
    std::string message;
    std::string informativeText;
    std::vector<std::string> buttons;
};

// What the model is given by whoever starts it: the application gives the
// real services, tests give manual queues, a manual clock, a simulated MIDI
// platform and an in-memory store.
struct AppModelEnvironment {
    // The main loop: every change of model state runs here.
    std::shared_ptr<DispatchQueue> mainQueue;
    // The monotonic clock of every timer, pause and rate.
    std::shared_ptr<MonotonicClock> clock = MonotonicClock::system();
    // Makes one of the model's serial work queues; a SerialQueue when unset.
    std::function<std::shared_ptr<DispatchQueue>(const std::string& label)> makeWorkQueue;
    // The MIDI service beneath the platform transport; asked only when the
    // model chooses that transport.
    std::function<std::shared_ptr<MIDIPlatform>()> makeMIDIPlatform;
    // The preferences and open-file records.
    std::shared_ptr<UserDefaults> preferencesStore;
    // The locale of the file-name sort; empty takes the user's locale.
    std::string fileNameLocale;
    // Asks a modal warning question; gives the index of the button chosen
    // (the first is the default), none when dismissed. Unset: dismissed.
    std::function<std::optional<std::size_t>(const AppModelQuestion&)> askQuestion;
};

} // namespace q7
