/*
 * Tests the model's quit guard. `shouldTerminateAfterUserConfirmation` refuses at once while a
 * send, receive, import or export flag is set. Otherwise it asks a warning question naming how
 * many items are unsaved, and when that answer arrives it checks again both the running flags and
 * the unsaved count. `GuardedModel` passes scripted alerts into a model built by the harness.
 * Tests either queue answers up front in `answers`, or set `answersLater` and then call the
 * `pending` callbacks themselves.
 */
#include "model/support/ItemFixtures.hpp"
#include "model/support/ModelHarness.hpp"
#include "model/support/ScriptedModalAlerts.hpp"

#include <gtest/gtest.h>

namespace q7::testing {
namespace {

// Each instance owns its own harness, alerts and model, so every loop case starts fresh. The
// alerts pointer is shared with the environment, so tests read `asked` and `pending` after the
// model has presented its questions.
struct GuardedModel {
    ModelHarness harness;
    std::shared_ptr<ScriptedModalAlerts> alerts = std::make_shared<ScriptedModalAlerts>();
    std::shared_ptr<AppModel> model;

    GuardedModel() {
        AppModelEnvironment environment = harness.environment();
        environment.modalAlerts = alerts;
        model = AppModel::create(environment, {.offlineHealthCheck = true});
    }
    // A saved item gets a `sourceURL`. Without one, the guard counts it as unsaved: in
    // `AsksBeforeUnsavedItemsAreLost` the count in the question equals the number of
    // `addItem(false)` calls.
    void addItem(bool saved) {
        TransferItem item;
        if (saved) {
            item.sourceURL = "/tmp/kick.syx";
        }
        model->items.modify([&](auto& items) { items.push_back(item); });
    }
    // The decision, which the scripted alerts give before the call returns.
    std::optional<bool> terminates() {
        // This stays `nullopt` while no callback has run, for example when `answersLater` defers
        // the question. Comparing it with `true` or `false` therefore fails when no decision was
        // given.
        std::optional<bool> decision;
        model->shouldTerminateAfterUserConfirmation([&](bool terminate) { decision = terminate; });
        return decision;
    }
};

TEST(QuitGuard, RefusesWhileAnOperationRuns) {
    using Flag = Published<bool> AppModel::*;
    // The pointer-to-member loop runs the same refusal check for each of the four operation flags,
    // each time on a new model.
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
        // The refusal comes before any question, so an unsaved item alone does not make the model
        // ask.
        EXPECT_TRUE(guarded.alerts->asked.empty()) << "no confirmation while refusing";
    }
}

// The question does not hold the window: an operation that begins while it
// is open refuses the quit when "Quit Without Saving" comes, as it would
// have refused before the question; with nothing begun the answer quits.
TEST(QuitGuard, TheAnswerIsCheckedAgainstWhatBeganWhileAsking) {
    using Flag = Published<bool> AppModel::*;
    // `nullopt` is the control case: nothing begins while asking, so answer 0 must quit.
    const std::optional<Flag> begun[] = {std::nullopt, &AppModel::isSending, &AppModel::isReceiving,
                                         &AppModel::isImporting, &AppModel::isExporting};
    for (const std::optional<Flag>& flag : begun) {
        GuardedModel guarded;
        guarded.addItem(false);
        guarded.alerts->answersLater = true;
        std::optional<bool> decision;
        guarded.model->shouldTerminateAfterUserConfirmation([&](bool terminate) { decision = terminate; });
        ASSERT_EQ(guarded.alerts->pending.size(), 1u);
        EXPECT_EQ(decision, std::nullopt) << "the question is open";
        if (flag) {
            ((*guarded.model).*(*flag)).set(true);
        }
        guarded.alerts->pending.front()(0); // "Quit Without Saving"
        // This expects `true` only for `nullopt`. Any flag set while the question is open turns
        // "Quit Without Saving" into a refusal.
        EXPECT_EQ(decision, !flag.has_value());
        if (flag) {
            EXPECT_EQ(guarded.model->alertMessage(),
                      "Stop the active transfer, Turbo negotiation, or import before quitting so Q7Desk can finish "
                      "cleanup safely.");
            EXPECT_EQ(guarded.model->statusText(), "Quit cancelled; stop the active operation first");
        } else {
            EXPECT_EQ(guarded.model->alertMessage(), std::nullopt);
        }
    }
}

// "Quit Without Saving" loses the items the question named, never more: an
// item that became unsaved while it was open (a file creation, which does not
// hold the quit, finished) asks again with the new count; items saved or
// removed meanwhile only make the loss smaller.
TEST(QuitGuard, AnAnswerIsForTheUnsavedItemsTheQuestionNamed) {
    enum class Meanwhile { fileCreated, itemSaved, itemRemoved };
    struct Case {
        const char* what;
        Meanwhile meanwhile;
        // Each answer goes to `pending[i]` in order.
        std::vector<std::size_t> answers; // "Quit Without Saving" is 0
        std::vector<std::string> asked;
        bool terminates;
    };
    const Case cases[] = {
        {"a created file asks again", Meanwhile::fileCreated, {0, 0},
         {"Quit with 1 unsaved item?", "Quit with 2 unsaved items?"}, true},
        {"the second question can be cancelled", Meanwhile::fileCreated, {0, 1},
         {"Quit with 1 unsaved item?", "Quit with 2 unsaved items?"}, false},
        {"a saved item loses less", Meanwhile::itemSaved, {0}, {"Quit with 2 unsaved items?"}, true},
        {"a removed item loses less", Meanwhile::itemRemoved, {0}, {"Quit with 2 unsaved items?"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuardedModel guarded;
        TransferItem source = audioItem("Bass.wav");
        source.sourceURL = "/samples/Bass.wav";
        // The received item has no `sourceURL` and counts as unsaved, while the source has one.
        // The non-creation cases add a second unsaved item, so their question names 2. The
        // creation case starts at 1.
        guarded.model->items.set({sysExItem("Received.syx", {sps1UWName()}), source});
        if (c.meanwhile != Meanwhile::fileCreated) {
            guarded.addItem(false);
        }
        guarded.alerts->answersLater = true;
        std::optional<bool> decision;
        guarded.model->shouldTerminateAfterUserConfirmation([&](bool terminate) { decision = terminate; });
        ASSERT_EQ(guarded.alerts->pending.size(), 1u);

        switch (c.meanwhile) {
        case Meanwhile::fileCreated:
            guarded.model->selection.set({source.id});
            // Converting the selected saved source adds a third item with no `sourceURL`, which
            // raises the count from 1 to 2 while the question is open. `runUntilIdle` lets the
            // conversion finish before any answer is given.
            guarded.model->convertSelectedToSDS();
            guarded.harness.runUntilIdle();
            ASSERT_EQ(guarded.model->items().size(), 3u) << "the created item is in the list, unsaved";
            break;
        case Meanwhile::itemSaved:
            // `back()` is the item that `addItem(false)` appended. Giving it a `sourceURL` drops
            // the count from 2 to 1, so the single answer quits without a second question.
            guarded.model->items.modify([](auto& items) { items.back().sourceURL = "/tmp/saved.syx"; });
            break;
        case Meanwhile::itemRemoved:
            guarded.model->items.modify([](auto& items) { items.pop_back(); });
            break;
        }
        for (std::size_t i = 0; i < c.answers.size(); ++i) {
            // When answer 0 meets a count that has grown since the question was asked, one more
            // question opens. Earlier entries stay in `pending`, so question i+1 sits at index i:
            // in the created-file case, the answer to "1 unsaved item" opens "2 unsaved items" at
            // index 1.
            ASSERT_EQ(guarded.alerts->pending.size(), i + 1) << "question " << i + 1 << " is open";
            EXPECT_EQ(decision, std::nullopt);
            guarded.alerts->pending[i](c.answers[i]);
        }
        // After the last answer, no question beyond those answered may be open.
        EXPECT_EQ(guarded.alerts->pending.size(), c.answers.size()) << "no further question";
        EXPECT_EQ(decision, c.terminates);
        std::vector<std::string> asked;
        for (const ModalAlert& question : guarded.alerts->asked) {
            asked.push_back(question.message);
        }
        EXPECT_EQ(asked, c.asked);
    }
}

TEST(QuitGuard, AFileCreationDoesNotHoldTheQuit) {
    GuardedModel guarded;
    guarded.addItem(true);
    // `isConverting` is not one of the flags that refuse. With only a saved item present nothing
    // is asked, so the decision is given at once.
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
        // A saved item is always present, so the expected counts show that saved items are left
        // out of the number named.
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
