#include "model/support/ModelHarness.hpp"
#include "model/support/ScriptedModalAlerts.hpp"

#include <gtest/gtest.h>

namespace q7::testing {
namespace {

struct GuardedModel {
    ModelHarness harness;
    std::shared_ptr<ScriptedModalAlerts> alerts = std::make_shared<ScriptedModalAlerts>();
    std::shared_ptr<AppModel> model;

    GuardedModel() {
        AppModelEnvironment environment = harness.environment();
        environment.modalAlerts = alerts;
        model = AppModel::create(environment, {.offlineHealthCheck = true});
    }
    void addItem(bool saved) {
        TransferItem item;
        if (saved) {
            item.sourceURL = "/tmp/kick.syx";
        }
        model->items.modify([&](auto& items) { items.push_back(item); });
    }
    // The decision, which the scripted alerts give before the call returns.
    std::optional<bool> terminates() {
        std::optional<bool> decision;
        model->shouldTerminateAfterUserConfirmation([&](bool terminate) { decision = terminate; });
        return decision;
    }
};

TEST(QuitGuard, RefusesWhileAnOperationRuns) {
    using Flag = Published<bool> AppModel::*;
    for (const Flag flag : {&AppModel::isSending, &AppModel::isReceiving, &AppModel::isImporting,
                            &AppModel::isExporting}) {
        GuardedModel guarded;
        guarded.addItem(false);
        ((*guarded.model).*flag).set(true);
        EXPECT_EQ(guarded.terminates(), false);
        EXPECT_EQ(guarded.model->alertMessage(),
                  "Stop the active transfer, Turbo negotiation, or import before quitting so Q7Desk can finish "
                  "cleanup safely.");
        EXPECT_EQ(guarded.model->statusText(), "Quit cancelled; stop the active operation first");
        EXPECT_TRUE(guarded.alerts->asked.empty()) << "no confirmation while refusing";
    }
}

TEST(QuitGuard, AConfirmationAnsweredOnceAnOperationRunsRefusesTheQuit) {
    using Flag = Published<bool> AppModel::*;
    for (const Flag flag : {&AppModel::isSending, &AppModel::isReceiving, &AppModel::isImporting,
                            &AppModel::isExporting}) {
        GuardedModel guarded;
        guarded.addItem(false);
        guarded.alerts->answersLater = true;
        std::optional<bool> decision;
        guarded.model->shouldTerminateAfterUserConfirmation([&](bool terminate) { decision = terminate; });
        ASSERT_EQ(guarded.alerts->pending.size(), 1u);
        ((*guarded.model).*flag).set(true);
        guarded.alerts->pending[0](0); // "Quit Without Saving"
        EXPECT_EQ(decision, false);
        EXPECT_EQ(guarded.model->alertMessage(),
                  "Stop the active transfer, Turbo negotiation, or import before quitting so Q7Desk can finish "
                  "cleanup safely.");
        EXPECT_EQ(guarded.model->statusText(), "Quit cancelled; stop the active operation first");
    }
}

TEST(QuitGuard, AFileCreationDoesNotHoldTheQuit) {
    GuardedModel guarded;
    guarded.addItem(true);
    guarded.model->isConverting.set(true);
    EXPECT_EQ(guarded.terminates(), true);
}

TEST(QuitGuard, AsksBeforeUnsavedItemsAreLost) {
    struct Case {
        int unsaved;
        std::optional<std::size_t> answer;
        bool terminates;
        std::string message;
    };
    const Case cases[] = {
        {0, std::nullopt, true, ""},
        {1, 0, true, "Quit with 1 unsaved item?"},
        {1, 1, false, "Quit with 1 unsaved item?"},
        {3, 0, true, "Quit with 3 unsaved items?"},
    };
    for (const Case& c : cases) {
        GuardedModel guarded;
        guarded.addItem(true);
        for (int i = 0; i < c.unsaved; ++i) {
            guarded.addItem(false);
        }
        if (c.answer) {
            guarded.alerts->answers.push_back(*c.answer);
        }
        EXPECT_EQ(guarded.terminates(), c.terminates) << c.message;
        if (c.unsaved == 0) {
            EXPECT_TRUE(guarded.alerts->asked.empty());
            continue;
        }
        ASSERT_EQ(guarded.alerts->asked.size(), 1u);
        const ModalAlert& asked = guarded.alerts->asked.front();
        EXPECT_EQ(asked.style, ModalAlert::Style::warning);
        EXPECT_EQ(asked.message, c.message);
        EXPECT_EQ(asked.informativeText,
                  "Received or generated items that have not been saved will be lost. Save them first if you need a "
                  "copy.");
        EXPECT_EQ(asked.buttons, (std::vector<std::string>{"Quit Without Saving", "Cancel"}));
    }
}

} // namespace
} // namespace q7::testing
