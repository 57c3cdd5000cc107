#include "model/state/AppModel.hpp"

#include "core/base/TextualForm.hpp"

namespace q7 {

std::string AppModel::settingsNotSavedMessage(const std::optional<std::filesystem::path>& file,
                                              std::string_view reason) {
    const std::string where = file ? " to " + q7::quoted(file->string()) : std::string();
    return "Q7Desk cannot save its settings" + where +
           ", so changes to settings and to the list of files to reopen will be lost when Q7Desk quits, unless it "
           "can save them by then. " +
           std::string(reason);
}

std::string AppModel::settingsLostMessage(const std::optional<std::filesystem::path>& file, std::string_view reason) {
    const std::string where = file ? " to " + q7::quoted(file->string()) : std::string();
    return "Q7Desk could not save its settings" + where +
           ", so changes to settings and to the list of files to reopen since they were last saved are lost when "
           "it quits. " +
           std::string(reason);
}

std::string AppModel::settingsResetMessage(const std::filesystem::path& movedTo) {
    return "Q7Desk's settings file was damaged, so settings and the list of files to reopen were reset to their "
           "defaults. The damaged file was moved to " +
           q7::quoted(movedTo.string()) + ".";
}

std::string AppModel::settingsUnreadableMessage(std::string_view reason) {
    return std::string(reason) +
           " Settings and the list of files to reopen start from their defaults, and changes to them will be lost "
           "when Q7Desk quits, unless it can save them by then.";
}

void AppModel::watchSettingsStorage() {
    UserDefaults& store = *preferencesStore_;
    for (const std::filesystem::path& movedTo : store.movedAsideFiles()) {
        raiseStandingAlert(settingsResetMessage(movedTo));
    }
    // A file that could not be read is never written over, so nothing will
    // be saved: its alert says so, and is this run's one alert about saving.
    if (const auto reason = store.readError()) {
        settingsNotSavedAlerted_ = true;
        raiseStandingAlert(settingsUnreadableMessage(*reason));
    } else if (const auto reason = store.lastWriteError()) {
        settingsWriteFailed(*reason); // the writes of the start itself
    }
    // The store reports on the thread that made the change; the alert waits
    // for the main queue, out of the middle of whatever changed a setting.
    store.setWriteFailureHandler(
        [weak = weak_from_this(), main = environment_.mainQueue](const std::string& reason) {
            main->async([weak, reason] {
                if (const auto model = weak.lock()) {
                    model->settingsWriteFailed(reason);
                }
            });
        });
}

void AppModel::settingsWriteFailed(const std::string& reason) {
    if (std::exchange(settingsNotSavedAlerted_, true)) {
        return;
    }
    raiseStandingAlert(settingsNotSavedMessage(preferencesStore_->storageFile(), reason));
}

} // namespace q7
