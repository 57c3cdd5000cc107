#include "model/support/ItemFixtures.hpp"
#include "model/support/ModelHarness.hpp"
#include "ui/MainWindow.hpp"
#include "ui/QtModalAlerts.hpp"
#include "ui/QtTestApplication.hpp"

#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

namespace q7::testing {
namespace {

// The window over a model whose questions are Qt message boxes.
struct QuitBench {
    ModelHarness harness;
    std::shared_ptr<QtModalAlerts> alerts = std::make_shared<QtModalAlerts>();
    std::shared_ptr<AppModel> model;
    std::unique_ptr<MainWindow> window;

    QuitBench() {
        qtTestApplication();
        auto environment = harness.environment();
        environment.modalAlerts = alerts;
        model = AppModel::create(std::move(environment), {.offlineHealthCheck = true});
        harness.runUntilIdle();
        window = std::make_unique<MainWindow>(model);
        alerts->setParent(window.get());
        window->show();
    }

    // Closes the window, which opens the question without waiting for it,
    // and answers with the button labelled answer; returns whether the window
    // closed and the question asked.
    std::pair<bool, QString> closeAnswering(const QString& answer) {
        EXPECT_FALSE(window->close()) << "the window stays while the question is open";
        auto* box = window->findChild<QMessageBox*>("modalQuestion");
        if (!box) {
            ADD_FAILURE() << "no question";
            return {false, {}};
        }
        EXPECT_TRUE(box->isVisible());
        EXPECT_FALSE(window->close()) << "a second close asks no second question";
        const QString asked = box->text() + "|" + box->informativeText();
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == answer) {
                button->click();
            }
        }
        return {!window->isVisible(), asked};
    }
};

TEST(QuitGuard, ARunningReceiveRefusesWithoutAQuestion) {
    QuitBench bench;
    bench.model->isReceiving.set(true);
    EXPECT_FALSE(bench.window->close());
    EXPECT_TRUE(bench.window->isVisible());
    EXPECT_EQ(bench.model->alertMessage(), "Stop the active transfer, Turbo negotiation, or import before quitting "
                                           "so Q7Desk can finish cleanup safely.");
    EXPECT_EQ(bench.model->statusText(), "Quit cancelled; stop the active operation first");
}

TEST(QuitGuard, UnsavedItemsAskAndTheAnswerDecides) {
    const QString question = "Quit with 1 unsaved item?|Received or generated items that have not been saved will "
                             "be lost. Save them first if you need a copy.";
    {
        QuitBench bench;
        bench.model->items.set({sysExItem("Received.syx", {sps1UWName()})});
        const auto [closed, asked] = bench.closeAnswering("Cancel");
        EXPECT_FALSE(closed);
        EXPECT_EQ(asked, question);
        EXPECT_EQ(bench.model->items().size(), 1u);
    }
    {
        QuitBench bench;
        bench.model->items.set({sysExItem("Received.syx", {sps1UWName()})});
        const auto [closed, asked] = bench.closeAnswering("Quit Without Saving");
        EXPECT_TRUE(closed);
        EXPECT_EQ(asked, question);
    }
    {
        QuitBench bench; // only a file creation runs and nothing is unsaved
        bench.model->isConverting.set(true);
        EXPECT_TRUE(bench.window->close());
    }
}

} // namespace
} // namespace q7::testing
