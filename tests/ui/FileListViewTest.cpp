/*
 * Tests the table of transfer items: how FileTableModel presents each column and role, and how
 * list changes arrive as row inserts, removals or resets. It also covers the two-way sync between
 * table selection and model selection, the name sort cycled from the header, and drag reordering
 * with the persisted order. Further tests cover inline renaming, the Delete key, the context menu
 * and Show in File Manager. The fixture saves preferences with reloadFiles set before the model
 * starts, then shows the view and waits for it to become the active window. The view's reveal
 * callback records each path and passes it to showInFileManager only when a test has set desktop
 * services.
 */
#include "midi/transport/MockMIDITransport.hpp"
#include "model/library/PersistedOpenItem.hpp"
#include "model/support/ItemFixtures.hpp"
#include "model/support/ModelHarness.hpp"
#include "ui/FileListView.hpp"
#include "ui/MainWindow.hpp"
#include "ui/QtTestApplication.hpp"
#include "ui/ToolTipText.hpp"

#include <QContextMenuEvent>
#include <QLabel>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QScreen>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

namespace q7::testing {
namespace {

using StateKind = TransferItem::State::Kind;

TransferItem savedItem(std::string name) {
    // The source path under /music/q7 gives the item a file on disk. A received SysEx item built
    // without one has Show in File Manager disabled.
    TransferItem item = sysExItem(name, {sps1UWName()});
    item.sourceURL = std::filesystem::path("/music/q7") / name;
    return item;
}

class FileListViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        qtTestApplication();
        AppPreferences preferences;
        preferences.reloadFiles = true;
        preferences.save(*harness.store);
        // The mock transport lists no endpoints.
        model = harness.start({.transport = std::make_shared<MockMIDITransport>(MIDIEndpointSnapshot{})});
        view = std::make_unique<FileListView>(model, nullptr,
                                              [this](const std::filesystem::path& file, RevealFailure failed) {
                                                  // Each reveal is recorded, so tests without desktop
                                                  // services can still check which paths were asked
                                                  // for.
                                                  revealed.push_back(file);
                                                  if (desktop) {
                                                      showInFileManager(file, std::move(failed), *desktop);
                                                  }
                                              });
        view->resize(640, 300);
        view->show();
        // Focus, key and rename tests need an active window. Setup fails if activation takes
        // longer than 2000 ms.
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get(), 2000));
    }

    // Replacing the whole list this way resets the table model, unlike modify, which inserts or
    // removes single rows.
    void show(std::vector<TransferItem> items) { model->items.set(std::move(items)); }

    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const TransferItem& item : model->items()) {
            result.push_back(item.displayName);
        }
        return result;
    }
    // What the table shows in a column, top to bottom.
    QStringList column(int column, int role = Qt::DisplayRole) const {
        // Reads the table model's data rather than anything painted. Passing a role lets tests
        // read accessible text, tooltips or raw progress.
        QStringList texts;
        const FileTableModel& rows = view->tableModel();
        for (int row = 0; row < rows.rowCount(); ++row) {
            texts << rows.index(row, column).data(role).toString();
        }
        return texts;
    }
    QPoint rowCentre(int row, int column = FileTableModel::fileColumn) const {
        // visualRect is in viewport coordinates, which is where the mouse helpers send their
        // clicks.
        return view->visualRect(view->tableModel().index(row, column)).center();
    }
    void clickHeader(int section) {
        // The click lands 10 px into the section at half the header's height, inside the section
        // whatever its width.
        QHeaderView* header = view->horizontalHeader();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(section) + 10, header->height() / 2));
    }
    void clickRow(int row) { QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rowCentre(row)); }
    void doubleClickRow(int row) {
        // A double-click arrives after the press and release of its first click.
        clickRow(row);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, rowCentre(row));
    }
    QMenu* openContextMenu(int row) { return openContextMenu(rowCentre(row)); }
    QMenu* openContextMenu(QPoint at) {
        // The event is delivered synchronously. The menu is then found as a child named
        // fileContextMenu, and null means the view made no menu. Callers delete the returned menu
        // themselves.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view->viewport(), &event);
        return view->findChild<QMenu*>("fileContextMenu");
    }
    // Drops the given rows at a point of the table, as a drag of the table's own rows ends.
    void dropRows(const std::vector<int>& rows, QPoint at) {
        QModelIndexList indexes;
        for (const int row : rows) {
            indexes << view->tableModel().index(row, 0);
        }
        // The mime data is built by the table model from the chosen rows. It is kept in a
        // unique_ptr because Qt's drag and drop events do not take ownership of it.
        std::unique_ptr<QMimeData> data(view->tableModel().mimeData(indexes));
        // The drop goes to the widget that took the drag's entry, if one did.
        QDragEnterEvent enter(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &enter);
        QDropEvent drop(QPointF(at), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &drop);
    }
    std::vector<std::string> recordedOrder() const {
        std::vector<std::string> order;
        // Reads the open-file records saved in the store and returns their file names in stored
        // order. A missing key or records that fail to decode give an empty list.
        const std::optional<Bytes> json = harness.store->data(OpenFileKeys::records());
        const std::optional<std::vector<PersistedOpenItem>> records =
            json ? PersistedOpenItem::decode(*json) : std::nullopt;
        if (!records) {
            return order;
        }
        for (const PersistedOpenItem& record : *records) {
            order.push_back(std::filesystem::path(record.path).filename().string());
        }
        return order;
    }

    ModelHarness harness;
    std::shared_ptr<AppModel> model;
    std::unique_ptr<FileListView> view;
    std::vector<std::filesystem::path> revealed;
    // The desktop a reveal asks, when a test gives one.
    std::optional<FileManagerServices> desktop;
};

TEST_F(FileListViewTest, RowsShowTheItemPresentation) {
    TransferItem received = sysExItem("take.syx", {digiPROMessage(3)});
    received.state = TransferItem::State::of(StateKind::received);
    TransferItem failed = savedItem("bad.syx");
    failed.state = TransferItem::State::failed("The device did not answer.");
    TransferItem audio = audioItem("kick.wav");
    audio.state = TransferItem::State::of(StateKind::sending);
    audio.progress = 0.125;
    show({received, failed, audio});
    EXPECT_EQ(column(FileTableModel::fileColumn), (QStringList{"take.syx", "bad.syx", "kick.wav"}));
    // The type column names the decoded content: DigiPRO for the received take, and plain SysEx or
    // WAV for the others.
    EXPECT_EQ(column(FileTableModel::typeColumn), (QStringList{"DigiPRO", "SysEx", "WAV"}));
    EXPECT_EQ(column(FileTableModel::sizeColumn)[2], "64 bytes");
    EXPECT_EQ(column(FileTableModel::stateColumn), (QStringList{"Received", "Failed", "13%"}));
    // The device cell shows a dash, while assistive technology reads "No device" instead.
    EXPECT_EQ(column(FileTableModel::deviceColumn)[2], QString::fromUtf8("\u2014"));
    EXPECT_EQ(column(FileTableModel::deviceColumn, Qt::AccessibleTextRole)[2], "No device");
    // The progress role carries the raw fraction as text, whereas the display role shows it
    // rounded to a percent.
    EXPECT_EQ(column(FileTableModel::stateColumn, FileTableModel::progressRole)[2], "0.125");
    EXPECT_EQ(column(FileTableModel::fileColumn, Qt::ToolTipRole)[0], "Double-click to rename");

    // Rounding is half up: 12.5 gives 13 and 0.5 gives 1, while 99.4 stays 99. NaN and infinity
    // both show as 0%.
    const std::pair<double, const char*> percents[] = {
        {0.125, "13%"}, {0.005, "1%"}, {0.994, "99%"}, {1, "100%"}, {NAN, "0%"}, {INFINITY, "0%"}};
    for (const auto& [progress, text] : percents) {
        EXPECT_EQ(FileTableModel::percentText(progress), text) << progress;
    }
}

TEST_F(FileListViewTest, AProgressTickRedrawsOnlyItsRow) {
    std::vector<TransferItem> items;
    for (int i = 0; i < 5; ++i) {
        items.push_back(savedItem("item " + std::to_string(i) + ".syx"));
    }
    show(items);
    QSignalSpy changed(&view->tableModel(), &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&view->tableModel(), &QAbstractItemModel::modelReset);
    QSignalSpy layout(&view->tableModel(), &QAbstractItemModel::layoutChanged);
    // Changing one item through modifyItem must give exactly one dataChanged covering row 3 alone,
    // with no reset or layout change. Otherwise every progress tick would repaint the whole table.
    model->modifyItem(3, [](TransferItem& item) {
        item.state = TransferItem::State::of(StateKind::sending);
        item.progress = 0.5;
    });
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 3);
    EXPECT_EQ(changed[0][1].toModelIndex().row(), 3);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(layout.count(), 0);
    EXPECT_EQ(column(FileTableModel::stateColumn)[3], "50%");
}

TEST_F(FileListViewTest, ListChangesKeepRowsWhereTheyCan) {
    show({savedItem("a.syx"), savedItem("b.syx"), savedItem("c.syx")});
    QSignalSpy inserted(&view->tableModel(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&view->tableModel(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&view->tableModel(), &QAbstractItemModel::modelReset);
    // Appending and erasing through modify arrive as one insert and one remove each, keeping the
    // other rows. Replacing the list with show resets the model instead.
    model->items.modify([](std::vector<TransferItem>& items) { items.push_back(savedItem("d.syx")); });
    model->items.modify([](std::vector<TransferItem>& items) { items.erase(items.begin() + 1); });
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(column(FileTableModel::fileColumn), (QStringList{"a.syx", "c.syx", "d.syx"}));
    show({savedItem("x.syx")});
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(column(FileTableModel::fileColumn), (QStringList{"x.syx"}));
}

TEST_F(FileListViewTest, SelectionFollowsTheModelBothWays) {
    show({savedItem("a.syx"), savedItem("b.syx"), savedItem("c.syx")});
    model->selection.set({model->items()[0].id, model->items()[2].id});
    // Two rows are selected in the view from a model selection of two IDs.
    EXPECT_EQ(view->selectionModel()->selectedRows().size(), 2);
    EXPECT_TRUE(view->selectionModel()->isRowSelected(2, {}));
    // A plain click replaces the model selection, and a Control-click adds to it.
    clickRow(1);
    EXPECT_EQ(model->selection(), (std::set<UUID>{model->items()[1].id}));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, rowCentre(2));
    EXPECT_EQ(model->selection(), (std::set<UUID>{model->items()[1].id, model->items()[2].id}));
    // Item 0, which is not selected, is erased, and the selection keeps its two IDs.
    model->items.modify([](std::vector<TransferItem>& items) { items.erase(items.begin()); });
    EXPECT_EQ(model->selection().size(), 2u) << "rows leaving the table do not rewrite the selection";
}

TEST_F(FileListViewTest, TheFileHeaderCyclesTheNameSort) {
    // The names mix letter case and digit lengths. Ascending order is expected as 1, 2, 10 with
    // case ignored, so digits compare as numbers rather than character by character.
    show({savedItem("File 10.syx"), savedItem("file 2.syx"), savedItem("File 1.syx")});
    QHeaderView* header = view->horizontalHeader();
    struct Step {
        FileSortDirection direction;
        Qt::SortOrder indicator;
        const char* spoken;
        std::vector<std::string> order;
    };
    // The header draws Qt's descending order as a chevron pointing up: A-Z.
    const std::vector<Step> steps{
        {FileSortDirection::ascending, Qt::DescendingOrder, "A\u2013Z", {"File 1.syx", "file 2.syx", "File 10.syx"}},
        {FileSortDirection::descending, Qt::AscendingOrder, "Z\u2013A", {"File 10.syx", "file 2.syx", "File 1.syx"}},
        {FileSortDirection::ascending, Qt::DescendingOrder, "A\u2013Z", {"File 1.syx", "file 2.syx", "File 10.syx"}},
    };
    // Before any header click the order is custom, and no sort indicator is shown (section -1).
    EXPECT_EQ(view->tableModel().headerData(0, Qt::Horizontal, Qt::AccessibleDescriptionRole), "Custom order");
    EXPECT_EQ(header->sortIndicatorSection(), -1);
    // Clicks alternate between ascending and descending; a click never returns the list to custom
    // order.
    for (const Step& step : steps) {
        clickHeader(FileTableModel::fileColumn);
        EXPECT_EQ(model->fileSortDirection(), step.direction);
        EXPECT_EQ(header->sortIndicatorSection(), FileTableModel::fileColumn);
        EXPECT_EQ(header->sortIndicatorOrder(), step.indicator);
        EXPECT_EQ(view->tableModel().headerData(0, Qt::Horizontal, Qt::AccessibleDescriptionRole).toString(),
                  QString::fromUtf8(step.spoken));
        EXPECT_EQ(names(), step.order);
    }
    saveScreenshot(*view, "file-table-sorted-ascending");
    // A click on another column leaves the indicator on the file column and the order as it was.
    clickHeader(FileTableModel::sizeColumn);
    EXPECT_EQ(header->sortIndicatorSection(), FileTableModel::fileColumn) << "other headers do not sort";
    EXPECT_EQ(view->tableModel().headerData(0, Qt::Horizontal, Qt::AccessibleTextRole), "Sort files by name");
}

TEST_F(FileListViewTest, TheNameSortAndDraggingWaitWhileBusyOrWithFewItems) {
    // The header cannot be clicked with fewer than two items, since there is nothing to order.
    EXPECT_FALSE(view->horizontalHeader()->sectionsClickable()) << "empty list";
    show({savedItem("b.syx")});
    EXPECT_FALSE(view->horizontalHeader()->sectionsClickable()) << "one item";
    show({savedItem("b.syx"), savedItem("a.syx")});
    EXPECT_TRUE(view->horizontalHeader()->sectionsClickable());
    // Each flag on its own disables the header and row dragging. Neither the header click nor the
    // drop then changes the order, and no sort direction is ever set.
    for (Published<bool>* flag : {&model->isSending, &model->isReceiving, &model->isImporting, &model->isExporting,
                                  &model->isConverting, &model->isFinishingReceive}) {
        flag->set(true);
        EXPECT_FALSE(view->horizontalHeader()->sectionsClickable());
        EXPECT_FALSE(view->tableModel().flags(view->tableModel().index(0, 0)) & Qt::ItemIsDragEnabled);
        clickHeader(FileTableModel::fileColumn);
        // Row 0 dropped on the lower half of row 1 would move b below a. The drop is refused, so
        // the order stays b, a.
        dropRows({0}, rowCentre(1) + QPoint(0, 4));
        EXPECT_EQ(names(), (std::vector<std::string>{"b.syx", "a.syx"}));
        flag->set(false);
    }
    EXPECT_FALSE(model->fileSortDirection());
}

TEST_F(FileListViewTest, DraggingRowsSetsACustomOrder) {
    show({savedItem("c.syx"), savedItem("a.syx"), savedItem("b.syx")});
    // Sorting first shows that a drag clears an active sort.
    clickHeader(FileTableModel::fileColumn);
    ASSERT_EQ(names(), (std::vector<std::string>{"a.syx", "b.syx", "c.syx"}));
    const UUID dragged = model->items()[0].id;
    model->selection.set({dragged});

    dropRows({0}, rowCentre(2) + QPoint(0, 4)); // the lower half of the last row
    EXPECT_EQ(names(), (std::vector<std::string>{"b.syx", "c.syx", "a.syx"}));
    EXPECT_FALSE(model->fileSortDirection());
    EXPECT_EQ(view->horizontalHeader()->sortIndicatorSection(), -1);
    EXPECT_EQ(view->tableModel().headerData(0, Qt::Horizontal, Qt::AccessibleDescriptionRole), "Custom order");
    // The dragged order is written to the store at once, as the file names read back from the
    // records show.
    EXPECT_EQ(recordedOrder(), (std::vector<std::string>{"b.syx", "c.syx", "a.syx"}));
    EXPECT_EQ(column(FileTableModel::fileColumn), (QStringList{"b.syx", "c.syx", "a.syx"}));
    EXPECT_TRUE(view->selectionModel()->isRowSelected(2, {})) << "the selection moves with its item";

    // Rows 1 and 2 (c and a) dropped above b keep their relative order, which gives c, a, b.
    dropRows({1, 2}, rowCentre(0) - QPoint(0, 4)); // the upper half of the first row
    EXPECT_EQ(names(), (std::vector<std::string>{"c.syx", "a.syx", "b.syx"}));
}

TEST_F(FileListViewTest, DoubleClickOpensTheNameForEditing) {
    show({savedItem("a.syx"), savedItem("b.syx")});
    model->selection.set({model->items()[1].id});
    // Row 1 is selected, but double-clicking row 0 moves the selection to the row being renamed.
    doubleClickRow(0);
    ASSERT_EQ(view->editingItemID(), model->items()[0].id);
    QLineEdit* field = view->renameField();
    ASSERT_NE(field, nullptr);
    // The field opens holding the current name and takes keyboard focus.
    EXPECT_EQ(field->text(), "a.syx");
    EXPECT_EQ(field->placeholderText(), "File name");
    EXPECT_EQ(field->accessibleName(), "File name");
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(model->selection(), (std::set<UUID>{model->items()[0].id}));

    field->setText("kick.syx");
    // Return commits the new name and closes the field: editingItemID becomes empty and
    // renameField null.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(names(), (std::vector<std::string>{"kick.syx", "b.syx"}));
    EXPECT_FALSE(view->editingItemID());
    EXPECT_EQ(view->renameField(), nullptr);
}

TEST_F(FileListViewTest, NoRenameWhileTheModelIsBusy) {
    show({savedItem("a.syx")});
    // A double-click while any of these four flags is set opens no editor.
    for (Published<bool>* flag : {&model->isSending, &model->isReceiving, &model->isImporting, &model->isExporting}) {
        flag->set(true);
        doubleClickRow(0);
        EXPECT_FALSE(view->editingItemID());
        flag->set(false);
    }
}

TEST_F(FileListViewTest, ARefusedRenameKeepsTheFieldOpenWithTheTypedText) {
    show({savedItem("a.syx"), savedItem("b.syx")});
    const UUID first = model->items()[0].id;
    doubleClickRow(0);
    QLineEdit* field = view->renameField();
    ASSERT_NE(field, nullptr);

    // "B.syx" differs from the second item's name only in letter case and is refused. The field
    // stays open with the typed text, and an alert is raised.
    field->setText("B.syx");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(view->editingItemID(), first);
    EXPECT_EQ(view->renameField(), field);
    EXPECT_EQ(field->text(), "B.syx");
    EXPECT_TRUE(model->alertMessage());
    model->dismissAlert();

    // Focus leaving for another row commits as well, and is refused the same way.
    field->setFocus();
    clickRow(1);
    EXPECT_EQ(view->editingItemID(), first);
    EXPECT_EQ(view->renameField()->text(), "B.syx");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.syx", "b.syx"}));
    model->dismissAlert();

    // A name that is accepted commits when focus leaves for another row, and that closes the
    // field.
    view->renameField()->setFocus();
    view->renameField()->setText("c.syx");
    clickRow(1);
    EXPECT_FALSE(view->editingItemID());
    EXPECT_EQ(names(), (std::vector<std::string>{"c.syx", "b.syx"}));
}

TEST_F(FileListViewTest, EscapeLeavesTheNameAsItWas) {
    show({savedItem("a.syx"), savedItem("b.syx")});
    model->statusText.set("Ready");
    doubleClickRow(0);
    QLineEdit* field = view->renameField();
    ASSERT_NE(field, nullptr);
    QTest::keyClicks(field, "other");
    // The log starts after typing, so it counts only what Escape changes. Neither the items nor
    // the status text are published again.
    PropertyLog log(*model);
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(view->editingItemID());
    EXPECT_EQ(view->renameField(), nullptr);
    EXPECT_EQ(names(), (std::vector<std::string>{"a.syx", "b.syx"}));
    EXPECT_EQ(log.count(AppModelProperty::items), 0u);
    EXPECT_EQ(log.count(AppModelProperty::statusText), 0u);
    EXPECT_EQ(column(FileTableModel::fileColumn)[0], "a.syx");
}

TEST_F(FileListViewTest, TheItemLeavingTheListEndsItsRename) {
    show({savedItem("a.syx"), savedItem("b.syx")});
    doubleClickRow(0);
    ASSERT_TRUE(view->editingItemID());
    view->renameField()->setText("typed.syx");
    // The row being renamed is selected and removed while its field holds unsaved text.
    model->selection.set({model->items()[0].id});
    ASSERT_TRUE(model->removeSelectedAllowingUnsavedDataLoss());
    EXPECT_FALSE(view->editingItemID());
    EXPECT_EQ(view->renameField(), nullptr);
    EXPECT_EQ(names(), (std::vector<std::string>{"b.syx"}));
    // The status still reads Ready, so "typed.syx" was never committed.
    EXPECT_EQ(model->statusText(), "Ready") << "the rename was not committed";
}

TEST_F(FileListViewTest, ClickingTheSortHeaderCommitsTheRenameFirst) {
    show({savedItem("b.syx"), savedItem("c.syx")});
    doubleClickRow(1);
    view->renameField()->setText("a.syx");
    // The pending name is committed before sorting, so "a.syx" sorts ahead of "b.syx".
    clickHeader(FileTableModel::fileColumn);
    EXPECT_FALSE(view->editingItemID());
    EXPECT_EQ(names(), (std::vector<std::string>{"a.syx", "b.syx"}));
}

TEST_F(FileListViewTest, DeleteRemovesOnlyFromTheFocusedTable) {
    show({savedItem("a.syx"), savedItem("b.syx"), savedItem("c.syx")});
    clickRow(0);
    view->setFocus();
    // Delete with Shift held, or while sending, removes nothing. Plain Delete removes the clicked
    // row a.
    QTest::keyClick(view.get(), Qt::Key_Delete, Qt::ShiftModifier);
    EXPECT_EQ(model->items().size(), 3u) << "with a modifier";
    model->isSending.set(true);
    QTest::keyClick(view.get(), Qt::Key_Delete);
    EXPECT_EQ(model->items().size(), 3u) << "while sending";
    model->isSending.set(false);
    QTest::keyClick(view.get(), Qt::Key_Delete);
    EXPECT_EQ(names(), (std::vector<std::string>{"b.syx", "c.syx"}));

    doubleClickRow(0);
    QLineEdit* field = view->renameField();
    ASSERT_NE(field, nullptr);
    // With the cursor at 0, Delete removes the "b" of "b.syx" inside the field, giving ".syx", and
    // no item is removed.
    field->setCursorPosition(0);
    QTest::keyClick(field, Qt::Key_Delete);
    EXPECT_EQ(field->text(), ".syx");
    EXPECT_EQ(model->items().size(), 2u) << "Delete in the name field edits the name";
}

TEST_F(FileListViewTest, TheContextMenuOfOneRow) {
    TransferItem received = sysExItem("take.syx", {sps1UWName()});
    received.state = TransferItem::State::of(StateKind::received);
    show({received, savedItem("b.syx")});
    // Turns a menu into (text, enabled) pairs, with "-" for separators. It then deletes the menu
    // so every call leaves nothing behind.
    const auto entries = [](QMenu* menu) {
        std::vector<std::pair<QString, bool>> list;
        for (QAction* action : menu->actions()) {
            list.emplace_back(action->isSeparator() ? "-" : action->text(), action->isEnabled());
        }
        delete menu;
        return list;
    };
    using List = std::vector<std::pair<QString, bool>>;
    // take.syx has no source path, so Show in File Manager is disabled on its row.
    EXPECT_EQ(entries(openContextMenu(0)), (List{{"Show in File Manager", false},
                                                 {QString::fromUtf8("Rename\u2026"), true},
                                                 {"-", true},
                                                 {QString::fromUtf8("Save\u2026"), true},
                                                 {"Remove", true}}));

    model->isSending.set(true);
    // While sending, Rename and Remove are disabled, but Save stays enabled.
    EXPECT_EQ(entries(openContextMenu(0)), (List{{"Show in File Manager", false},
                                                 {QString::fromUtf8("Rename\u2026"), false},
                                                 {"-", true},
                                                 {QString::fromUtf8("Save\u2026"), true},
                                                 {"Remove", false}}));
    model->isSending.set(false);

    // Row 1 (b.syx) has a source path, so its reveal entry is enabled and records that path.
    QMenu* menu = openContextMenu(1);
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(menu->actions()[0]->isEnabled());
    menu->actions()[0]->trigger();
    EXPECT_EQ(revealed, (std::vector<std::filesystem::path>{"/music/q7/b.syx"}));
    delete menu;

    menu = openContextMenu(0);
    // Entry 1 is Rename, which opens the editor on row 0's item.
    menu->actions()[1]->trigger();
    EXPECT_EQ(view->editingItemID(), model->items()[0].id);
    delete menu;
}

// The menu does not hold the window: an entry chosen after an import began,
// or after its rows left the list, leaves the selection and the items as
// they are, opens nothing, and says why in the status line.
TEST_F(FileListViewTest, AnEntryChosenAfterTheStateMovedOnSaysWhyItDoesNothing) {
    // Each case opens the menu on row 0 while row 1 is selected, so the menu acts on row 0 alone.
    // The state then changes before the entry is chosen.
    const QString save = QString::fromUtf8("Save\u2026");
    const QString rename = QString::fromUtf8("Rename\u2026");
    const std::function<void(AppModel&)> importBegins = [](AppModel& m) { m.isImporting.set(true); };
    const std::function<void(AppModel&)> sendBegins = [](AppModel& m) { m.isSending.set(true); };
    const std::function<void(AppModel&)> rowsLeave = [](AppModel& m) { m.items.set({savedItem("c.syx")}); };
    struct Case {
        QString entry;
        std::function<void(AppModel&)> meanwhile;
        std::string status;
    };
    const std::vector<Case> cases{
        {save, importBegins, "Save cancelled; wait for the running import or save to finish"},
        {"Remove", importBegins, "Remove cancelled; wait for the active transfer, import, or save to finish"},
        {"Remove", sendBegins, "Remove cancelled; wait for the active transfer, import, or save to finish"},
        {rename, importBegins, "Rename cancelled; wait for the active transfer, import, or save to finish"},
        {save, rowsLeave, "The items chosen are no longer in the list"},
        {"Remove", rowsLeave, "The items chosen are no longer in the list"},
        {rename, rowsLeave, "The items chosen are no longer in the list"},
        {"Show in File Manager", rowsLeave, "The items chosen are no longer in the list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.toStdString() + " / " + c.status);
        // Flags, list, selection and status are reset on every pass, so no case depends on the one
        // before it.
        model->isImporting.set(false);
        model->isSending.set(false);
        show({savedItem("a.syx"), savedItem("b.syx")});
        const std::set<UUID> selected{model->items()[1].id};
        model->selection.set(selected);
        model->statusText.set("Ready");
        QMenu* menu = openContextMenu(0);
        ASSERT_NE(menu, nullptr);
        c.meanwhile(*model);
        // The snapshots are taken after the change, so they show only what choosing the entry
        // would alter.
        const std::vector<std::string> listed = names();
        const std::set<UUID> selectedNow = model->selection();
        for (QAction* action : menu->actions()) {
            if (action->text() == c.entry) {
                action->trigger();
            }
        }
        delete menu;
        EXPECT_EQ(model->statusText(), c.status);
        EXPECT_EQ(model->selection(), selectedNow) << "the selection stays";
        EXPECT_EQ(names(), listed);
        EXPECT_EQ(view->editingItemID(), std::nullopt);
        // No save or open panel was requested, and nothing was revealed.
        EXPECT_TRUE(harness.filePanels->saveRequests.empty());
        EXPECT_TRUE(harness.filePanels->openRequests.empty());
        EXPECT_TRUE(revealed.empty());
    }
}

// A reveal that no file manager and no folder opener can carry out says so
// in the status line; one that either carries out says nothing.
TEST_F(FileListViewTest, ShowInFileManagerSaysWhenNothingCouldShowTheFile) {
    // When the file manager answers true, no folder is opened. Otherwise the parent folder
    // /music/q7 is opened, and only when that fails too does the status line report it.
    struct Case {
        const char* name;
        bool fileManagerShows;
        bool folderOpens;
        std::vector<std::filesystem::path> foldersOpened;
        std::string status;
    };
    const std::vector<Case> cases{
        {"file manager", true, true, {}, "Ready"},
        {"folder opener", false, true, {"/music/q7"}, "Ready"},
        {"neither", false, false, {"/music/q7"},
         "Could not show \u201cb.syx\u201d: no file manager or folder opener is available."},
    };
    for (const Case& c : cases) {
        show({savedItem("a.syx"), savedItem("b.syx")});
        model->statusText.set("Ready");
        std::vector<std::filesystem::path> foldersOpened;
        // showItem answers through its callback whether the file manager showed the file.
        // openFolder records the folder it was asked to open and returns whether that worked.
        desktop = FileManagerServices{
            .showItem = [&c](const std::filesystem::path&, std::function<void(bool)> answered) {
                answered(c.fileManagerShows);
            },
            .openFolder = [&c, &foldersOpened](const std::filesystem::path& folder) {
                foldersOpened.push_back(folder);
                return c.folderOpens;
            },
        };
        QMenu* menu = openContextMenu(1);
        ASSERT_NE(menu, nullptr);
        menu->actions()[0]->trigger();
        delete menu;
        EXPECT_EQ(foldersOpened, c.foldersOpened) << c.name;
        EXPECT_EQ(model->statusText(), c.status) << c.name;
    }
}

// The desktop is given the file's address in its encoded form, built from
// the path's bytes: a space as %20, a byte that is not UTF-8 as itself.
TEST_F(FileListViewTest, ShowInFileManagerSendsTheEncodedAddressOfThePathsBytes) {
    TransferItem item = sysExItem("take.syx", {sps1UWName()});
    item.sourceURL = std::filesystem::path("/music/q7 set/name-\xe9\xff.syx");
    show({item});
    std::vector<std::string> sent;
    // The desktop services are built from two address-level callbacks. The first answers false, so
    // the reveal falls back to opening the parent folder's address; the expected list therefore
    // holds the file's address first, then the folder's.
    desktop = FileManagerServices::desktop({
        .showItems = [&sent](const std::string& url, std::function<void(bool)> answered) {
            sent.push_back(url);
            answered(false); // no file manager: the folder is opened instead
        },
        .openURL = [&sent](const std::string& url) {
            sent.push_back(url);
            return true;
        },
    });
    QMenu* menu = openContextMenu(0);
    ASSERT_NE(menu, nullptr);
    menu->actions()[0]->trigger();
    delete menu;
    EXPECT_EQ(sent, (std::vector<std::string>{"file:///music/q7%20set/name-%E9%FF.syx", "file:///music/q7%20set"}));
}

// A cell that does not show all of its text (too narrow, or a name of
// several lines that the row shows one line of) has the whole text as its
// tooltip, wrapped to fit the screen, markup shown as the characters it is
// made of; the name column keeps its help below the name.
TEST_F(FileListViewTest, ACellThatDoesNotShowAllOfItsTextHasItWholeAsTooltip) {
    // The long name, the name holding line breaks, the name holding markup and the single
    // 400-character word each fail to show whole at a width of 520.
    const std::string longName = "Machinedrum kit for the whole autumn session, take 12.syx";
    const std::string lines = "Kick\nSnare\r\nHat.syx";
    const std::string markup = "<b>Bass</b> &amp; lead, first of the set of autumn.syx";
    const std::string oneWord = std::string(400, 'x') + ".syx";
    show({sysExItem(longName, mdsMachine()), savedItem("b.syx"), savedItem(lines), savedItem(markup),
          savedItem(oneWord)});
    view->resize(520, 200);
    QLabel* tipLabel = nullptr;
    // Scrolls the cell into view, shows the tooltip at its centre, and keeps the tooltip label so
    // its width can be checked.
    const auto tooltipAt = [&](int row, int column) {
        view->scrollTo(view->tableModel().index(row, column));
        tipLabel = showToolTip(*view->viewport(), rowCentre(row, column));
        return shownToolTipText(QToolTip::text());
    };
    // The name column's help follows the text on its own line. A fully shown name such as b.syx
    // gets the help alone.
    const QString help = "\nDouble-click to rename";
    struct Case {
        int row;
        int column;
        QString tooltip;
    };
    const std::vector<Case> cases{
        {0, FileTableModel::typeColumn, "MDS machine"},
        {0, FileTableModel::fileColumn, QString::fromStdString(longName) + help},
        {1, FileTableModel::fileColumn, "Double-click to rename"},
        {1, FileTableModel::typeColumn, ""},
        {1, FileTableModel::stateColumn, ""},
        {2, FileTableModel::fileColumn, "Kick\nSnare\nHat.syx" + help},
        {3, FileTableModel::fileColumn, QString::fromStdString(markup) + help},
        {4, FileTableModel::fileColumn, QString::fromStdString(oneWord) + help},
    };
    // A tooltip may be no wider than the available screen or 800 px, whichever is smaller.
    const QRect screen = view->screen()->availableGeometry();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.row << ", " << c.column);
        EXPECT_EQ(tooltipAt(c.row, c.column).toStdString(), c.tooltip.toStdString());
        if (tipLabel) {
            EXPECT_LE(tipLabel->width(), std::min(screen.width(), 800)) << "wrapped, not off the screen";
        }
    }
    view->scrollToTop();
    saveScreenshot(*view, "file-table-names-cut");
    tooltipAt(4, FileTableModel::fileColumn);
    ASSERT_NE(tipLabel, nullptr);
    saveScreenshot(*tipLabel, "file-table-long-name-tooltip");
    tooltipAt(2, FileTableModel::fileColumn);
    ASSERT_NE(tipLabel, nullptr);
    saveScreenshot(*tipLabel, "file-table-name-of-lines-tooltip");
    QToolTip::hideText();
}

TEST_F(FileListViewTest, TheContextMenuOfSeveralRowsActsOnThemOnly) {
    show({savedItem("a.syx"), savedItem("b.syx"), savedItem("c.syx")});
    const UUID a = model->items()[0].id;
    const UUID b = model->items()[1].id;
    // With a and b selected, the menu on b offers only Save and Remove, and Remove takes both
    // selected rows.
    model->selection.set({a, b});
    QMenu* menu = openContextMenu(1);
    ASSERT_NE(menu, nullptr);
    QStringList texts;
    for (QAction* action : menu->actions()) {
        texts << action->text();
    }
    EXPECT_EQ(texts, (QStringList{QString::fromUtf8("Save\u2026"), "Remove"}));
    menu->actions()[1]->trigger();
    EXPECT_EQ(names(), (std::vector<std::string>{"c.syx"}));
    delete menu;

    // A row outside the selection: the menu is for it alone.
    show({savedItem("a.syx"), savedItem("b.syx"), savedItem("c.syx")});
    // Row 2 is outside the selection, so its menu is the five-entry one for a single row. Entry 4,
    // Remove, removes only c, and the selection is then empty.
    model->selection.set({model->items()[0].id});
    menu = openContextMenu(2);
    ASSERT_EQ(menu->actions().size(), 5);
    menu->actions()[4]->trigger();
    EXPECT_EQ(names(), (std::vector<std::string>{"a.syx", "b.syx"}));
    EXPECT_TRUE(model->selection().empty());
    delete menu;

    // A point near the bottom of the viewport lies below the last row, so no menu is made.
    EXPECT_EQ(openContextMenu(QPoint(10, view->viewport()->height() - 4)), nullptr) << "no row, no menu";
}

TEST_F(FileListViewTest, ScreenshotOfMixedItemsWithASelection) {
    // The fixture's own view is dropped, and the screenshot comes from a full MainWindow built on
    // the same model.
    view.reset();
    TransferItem received = sysExItem("Machinedrum take.syx", {digiPROMessage(3)});
    received.state = TransferItem::State::of(StateKind::received);
    TransferItem sending = audioItem("kick.wav");
    sending.sourceURL = "/music/kick.wav";
    sending.state = TransferItem::State::of(StateKind::sending);
    sending.progress = 0.42;
    TransferItem snare = audioItem("snare.aif", TransferItem::Kind::aiff);
    snare.sourceURL = "/music/snare.aif";
    snare.state = TransferItem::State::of(StateKind::installed);
    TransferItem failed = savedItem("broken.syx");
    failed.state = TransferItem::State::failed("No reply");
    TransferItem cancelled = sysExItem("sample dump.syx", sdsDump());
    cancelled.state = TransferItem::State::of(StateKind::cancelled);
    show({savedItem("kit backup.syx"), sending, snare, received, failed, cancelled});
    // Rows 1 and 2 are selected, so the screenshot shows highlighted rows next to the other
    // states.
    model->selection.set({model->items()[1].id, model->items()[2].id});
    MainWindow window(model);
    window.show();
    EXPECT_TRUE(std::filesystem::exists(saveScreenshot(window, "main-window-mixed-items")));
}

} // namespace
} // namespace q7::testing
