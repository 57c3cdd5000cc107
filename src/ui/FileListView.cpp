/*
 * Shows the AppModel's items as a table through a FileTableModel and keeps the table's row
 * selection equal to the model's in both directions, with a flag that stops each update from
 * feeding the other. Model notifications drive the selection resync, closing a rename whose row is
 * gone, and the header refresh. User actions call AppModel commands, which the model may refuse:
 * the Delete key, the context menu, double-click renaming, the header sort click and internal row
 * drags. A rename is a persistent editor on the file column, tracked by editingItemID_.
 */
#include "ui/FileListView.hpp"

#include "ui/FileNameDelegate.hpp"
#include "ui/TransferStateDelegate.hpp"
#include "ui/WrappedToolTip.hpp"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QToolTip>

#include <set>

namespace q7 {

namespace {

// Renaming, saving and removing follow the model's busy flags, not the
// configuration lock.
bool renameBlocked(const AppModel& model) {
    // Rename and remove are also blocked during a send or receive; saving is blocked only by
    // import or export.
    return model.isSending() || model.isReceiving() || model.isImporting() || model.isExporting();
}

bool saveBlocked(const AppModel& model) { return model.isImporting() || model.isExporting(); }

bool removeBlocked(const AppModel& model) { return renameBlocked(model); }

// What a context-menu entry chosen after the state moved on (the menu does
// not hold the window) says instead of acting.
constexpr const char* renameRefused = "Rename cancelled; wait for the active transfer, import, or save to finish";
constexpr const char* saveRefused = "Save cancelled; wait for the running import or save to finish";
constexpr const char* removeRefused = "Remove cancelled; wait for the active transfer, import, or save to finish";
// Shown when none of the menu's rows are left in the list.
constexpr const char* rowsGone = "The items chosen are no longer in the list";
constexpr const char* noFileToShow = "The item chosen has no file to show";

// The rows that are still in the list.
std::set<UUID> rowsStillListed(const AppModel& model, const std::set<UUID>& rows) {
    // Keeps only the IDs the model still finds a row for; the order is the set's, not the table's.
    std::set<UUID> listed;
    for (const UUID& id : rows) {
        if (model.itemIndex(id)) {
            listed.insert(id);
        }
    }
    return listed;
}

// A context-menu command on the rows it was opened for, checked again when
// chosen: an import, a save or a transfer may have begun, or the rows left
// the list, since the menu opened. The selection then stays as it is and the
// status line says why nothing happens; else the rows still listed become the
// selection and the model's command runs on them.
std::function<void()> onRowsStillListed(AppModel& model, std::set<UUID> rows, bool (*blocked)(const AppModel&),
                                        const char* refusal, void (AppModel::*command)()) {
    // The rows are copied into the closure while the model is captured by reference; the block
    // check comes first, so a busy model refuses even when no rows remain.
    return [&model, rows = std::move(rows), blocked, refusal, command] {
        std::set<UUID> listed = rowsStillListed(model, rows);
        if (blocked(model)) {
            model.statusText.set(refusal);
        } else if (listed.empty()) {
            model.statusText.set(rowsGone);
        } else {
            // The selection is set before the command runs because the command acts on the
            // selection, not on the rows passed in.
            model.selection.set(std::move(listed));
            (model.*command)();
        }
    };
}

} // namespace

FileListView::FileListView(std::shared_ptr<AppModel> model, QWidget* parent, FileManagerReveal reveal)
    : QTableView(parent), model_(std::move(model)), reveal_(std::move(reveal)) {
    // With no reveal function given, the platform file-manager helper is used.
    if (!reveal_) {
        reveal_ = [](const std::filesystem::path& file, RevealFailure failed) {
            showInFileManager(file, std::move(failed));
        };
    }
    setObjectName("fileList");
    setAccessibleName("Files");
    tableModel_ = new FileTableModel(model_, this);
    setModel(tableModel_);
    nameDelegate_ = new FileNameDelegate(this);
    // Kept in a member so that its commit and cancel signals can be connected below.
    setItemDelegateForColumn(FileTableModel::fileColumn, nameDelegate_);
    setItemDelegateForColumn(FileTableModel::stateColumn, new TransferStateDelegate(this));
    configureColumns();

    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Qt starts no edits of its own; a rename opens only through beginRenaming.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    setDragEnabled(true);
    // Rows are dragged within the table; the drag handlers below accept only the table's own rows
    // and place them through AppModel::moveItems.
    setDragDropMode(QAbstractItemView::InternalMove);
    setDefaultDropAction(Qt::MoveAction);
    setDropIndicatorShown(true);
    setDragDropOverwriteMode(false);

    // Every selection change reaches selectionFromUser, which ignores the ones caused by
    // syncSelectionFromModel.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &FileListView::selectionFromUser);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &FileListView::headerClicked);
    // A rename starts only when the double-click concerns one row: a row outside the selection, or
    // the only selected row.
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        const std::vector<UUID> ids = rowsConcerned(index);
        if (ids.size() == 1 && listItem(ids.front())) {
            beginRenaming(ids.front());
        }
    });
    connect(nameDelegate_, &FileNameDelegate::commitRequested, this, [this] {
        if (editingItemID_) {
            commitRename(*editingItemID_);
        }
    });
    connect(nameDelegate_, &FileNameDelegate::cancelRequested, this, &FileListView::cancelRename);

    // Observation starts after every widget exists; the sync and refresh that follow cover the
    // state from before any notification.
    observerToken_ = model_->observation.addObserver([this](AppModelProperty property) { modelChanged(property); });
    syncSelectionFromModel();
    refreshControls();
}

FileListView::~FileListView() { model_->observation.removeObserver(observerToken_); }

void FileListView::configureColumns() {
    QHeaderView* header = horizontalHeader();
    header->setObjectName("fileListHeader");
    header->setHighlightSections(false);
    header->setSortIndicatorShown(true);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setMinimumSectionSize(40);
    header->setSectionResizeMode(FileTableModel::fileColumn, QHeaderView::Stretch);
    // The file column takes the remaining width; these four keep fixed pixel widths.
    const std::pair<int, int> widths[] = {{FileTableModel::sizeColumn, 86},
                                          {FileTableModel::typeColumn, 76},
                                          {FileTableModel::deviceColumn, 112},
                                          {FileTableModel::stateColumn, 94}};
    for (const auto& [column, width] : widths) {
        header->setSectionResizeMode(column, QHeaderView::Fixed);
        header->resizeSection(column, width);
    }
    header->setFixedHeight(24);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Every row gets the same fixed height, the font height plus 6.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
}

// Looks the editor up at the item's current row, since a sort or a move may have shifted it.
// Returns null when nothing is being renamed, the item is gone, or no line edit sits in that cell.
QLineEdit* FileListView::renameField() const {
    const std::optional<std::size_t> row = editingItemID_ ? model_->itemIndex(*editingItemID_) : std::nullopt;
    if (!row) {
        return nullptr;
    }
    return qobject_cast<QLineEdit*>(indexWidget(tableModel_->index(static_cast<int>(*row), FileTableModel::fileColumn)));
}

void FileListView::modelChanged(AppModelProperty property) {
    if (property == AppModelProperty::items) {
        // A progress tick changes one row in place: nothing else to do.
        if (model_->changedItemIndex()) {
            return;
        }
        // A rename whose item left the list, or whose editor is gone, is closed.
        if (editingItemID_ && (!model_->itemIndex(*editingItemID_) || !renameField())) {
            cancelRename();
        }
        syncSelectionFromModel();
    } else if (property == AppModelProperty::selection) {
        syncSelectionFromModel();
    }
    // Every notification, whatever the property, refreshes the header and repaints the viewport.
    refreshControls();
    viewport()->update();
}

void FileListView::refreshControls() {
    QHeaderView* header = horizontalHeader();
    // Header clicks are allowed only while the model permits sorting by name.
    header->setSectionsClickable(FileTableModel::canSortByName(*model_));
    const std::optional<FileSortDirection> direction = model_->fileSortDirection();
    if (!direction) {
        // Section -1 hides the sort indicator.
        header->setSortIndicator(-1, Qt::AscendingOrder);
    } else {
        // The chevron points up for A-Z. The header draws Qt's ascending
        // order pointing down, so A-Z is given to it as the other order.
        header->setSortIndicator(FileTableModel::fileColumn, *direction == FileSortDirection::ascending
                                                                 ? Qt::DescendingOrder
                                                                 : Qt::AscendingOrder);
    }
}

void FileListView::syncSelectionFromModel() {
    // Equal sets of shown and model IDs need no work, which also ends a round trip through
    // selectionFromUser.
    std::set<UUID> shown;
    for (const QModelIndex& index : selectionModel()->selectedRows()) {
        shown.insert(tableModel_->itemID(index.row()));
    }
    if (shown == model_->selection()) {
        return;
    }
    // Rows are sorted and grouped into runs of consecutive rows, each selected as one range across
    // all columns; rows 2, 3, 4 and 7 give the ranges 2–4 and 7.
    std::vector<int> rows;
    for (const UUID& id : model_->selection()) {
        // IDs the model no longer lists are skipped.
        if (const std::optional<std::size_t> row = model_->itemIndex(id)) {
            rows.push_back(static_cast<int>(*row));
        }
    }
    std::sort(rows.begin(), rows.end());
    QItemSelection selection;
    for (std::size_t i = 0; i < rows.size();) {
        std::size_t last = i;
        while (last + 1 < rows.size() && rows[last + 1] == rows[last] + 1) {
            ++last;
        }
        selection.select(tableModel_->index(rows[i], 0),
                         tableModel_->index(rows[last], FileTableModel::columnTotal - 1));
        i = last + 1;
    }
    // The flag makes selectionFromUser ignore the selectionChanged signal that this select emits.
    syncingSelection_ = true;
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    syncingSelection_ = false;
}

void FileListView::selectionFromUser() {
    // Changes made by the sync or while the table model updates rows are not the user's and are
    // not written back.
    if (syncingSelection_ || tableModel_->isUpdatingRows()) {
        return;
    }
    std::set<UUID> ids;
    for (const QModelIndex& index : selectionModel()->selectedRows()) {
        ids.insert(tableModel_->itemID(index.row()));
    }
    // An equal selection is not set again.
    if (ids != model_->selection()) {
        model_->selection.set(std::move(ids));
    }
}

void FileListView::headerClicked(int section) {
    // An open rename is committed first, before the rows reorder under it.
    if (section == FileTableModel::fileColumn && FileTableModel::canSortByName(*model_)) {
        if (editingItemID_) {
            commitRename(*editingItemID_);
        }
        model_->toggleFileNameSort();
    }
    // The header flips its indicator on every click; the model's direction decides.
    refreshControls();
}

// An invalid index gives no IDs. A row outside the selection stands alone, while a selected row
// brings the whole selection in ascending row order.
std::vector<UUID> FileListView::rowsConcerned(const QModelIndex& index) const {
    if (!index.isValid()) {
        return {};
    }
    if (!selectionModel()->isRowSelected(index.row(), {})) {
        return {tableModel_->itemID(index.row())};
    }
    std::vector<int> rows;
    for (const QModelIndex& selected : selectionModel()->selectedRows()) {
        rows.push_back(selected.row());
    }
    std::sort(rows.begin(), rows.end());
    std::vector<UUID> ids;
    for (const int row : rows) {
        ids.push_back(tableModel_->itemID(row));
    }
    return ids;
}

// Returns null for no ID or for an ID the model no longer lists.
const TransferItem::ListPresentation* FileListView::listItem(const std::optional<UUID>& id) const {
    if (!id) {
        return nullptr;
    }
    const std::optional<std::size_t> row = model_->itemIndex(*id);
    return row ? &model_->listItems()[*row] : nullptr;
}

void FileListView::keyPressEvent(QKeyEvent* event) {
    // The rename field takes its own keys; this is the table's focus only.
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier) {
        if (!model_->selection().empty() && !removeBlocked(*model_)) {
            model_->removeSelected();
        }
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

// A cell that does not show all of its text shows the whole text as its
// tooltip, above the cell's own help where it has one.
bool FileListView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        // The tooltip joins the display text with the cell's own tooltip; returning true keeps the
        // default tooltip from replacing it.
        const auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        if (showsPartOfItsText(index)) {
            QToolTip::showText(help->globalPos(),
                               wrappedToolTip(index.data(Qt::DisplayRole).toString(),
                                                index.data(Qt::ToolTipRole).toString()),
                               viewport(), visualRect(index));
            return true;
        }
    }
    return QTableView::viewportEvent(event);
}

// The cell's delegate needs more room for its text than the cell has: more
// width, or more height for a text of several lines, of which the row shows
// the first. A sending row's state draws a bar and a percentage that always fit.
bool FileListView::showsPartOfItsText(const QModelIndex& index) const {
    // A value in progressRole marks a row that draws the bar.
    if (!index.isValid() || index.data(FileTableModel::progressRole).isValid()) {
        return false;
    }
    QStyleOptionViewItem option;
    // The option is set up the way the view paints the cell, so the delegate's size hint can be
    // compared with the cell's rectangle.
    initViewItemOption(&option);
    option.rect = visualRect(index);
    const QSize needed = itemDelegateForIndex(index)->sizeHint(option, index);
    return needed.width() > option.rect.width() || needed.height() > option.rect.height();
}

void FileListView::contextMenuEvent(QContextMenuEvent* event) {
    // A click outside any row gives no IDs and no menu.
    const std::vector<UUID> ids = rowsConcerned(indexAt(event->pos()));
    if (ids.empty()) {
        return;
    }
    makeContextMenu(ids)->popup(event->globalPos());
}

QMenu* FileListView::makeContextMenu(const std::vector<UUID>& ids) {
    auto* menu = new QMenu(this);
    menu->setObjectName("fileContextMenu");
    // Each opening builds a new menu, which deletes itself once closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const std::set<UUID> rows(ids.begin(), ids.end());
    // Show and Rename are offered only for a single listed row; Save and Remove are offered for
    // any number of rows.
    if (ids.size() == 1 && listItem(ids.front())) {
        const UUID id = ids.front();
        QAction* reveal = menu->addAction(QIcon::fromTheme("system-file-manager"), "Show in File Manager");
        // Disabled when the item has no file; the handler checks again, since the item may have
        // changed before the action is chosen.
        reveal->setEnabled(model_->fileURL(id).has_value());
        connect(reveal, &QAction::triggered, this, [this, id] {
            const std::optional<std::filesystem::path> file = model_->fileURL(id);
            if (!file) {
                // Tells an item that is still listed but has no file apart from one that has left
                // the list.
                model_->statusText.set(model_->itemIndex(id) ? noFileToShow : rowsGone);
                return;
            }
            // The answer may come after the table has gone; the status line is the model's.
            reveal_(*file, [weak = std::weak_ptr<AppModel>(model_)](const std::string& reason) {
                if (const auto model = weak.lock()) {
                    model->statusText.set(reason);
                }
            });
        });
        QAction* rename = menu->addAction("Rename\u2026");
        // The enabled state reflects the moment the menu opened; the handler checks first that the
        // row is still listed, then the block.
        rename->setEnabled(!renameBlocked(*model_));
        connect(rename, &QAction::triggered, this, [this, id] {
            if (!model_->itemIndex(id)) {
                model_->statusText.set(rowsGone);
            } else if (renameBlocked(*model_)) {
                model_->statusText.set(renameRefused);
            } else {
                beginRenaming(id);
            }
        });
        menu->addSeparator();
    }
    QAction* save = menu->addAction("Save\u2026");
    // Save and Remove check the block and the rows again through onRowsStillListed when chosen.
    save->setEnabled(!saveBlocked(*model_));
    connect(save, &QAction::triggered, this,
            onRowsStillListed(*model_, rows, saveBlocked, saveRefused, &AppModel::presentSavePanel));
    QAction* remove = menu->addAction("Remove");
    remove->setEnabled(!removeBlocked(*model_));
    connect(remove, &QAction::triggered, this,
            onRowsStillListed(*model_, rows, removeBlocked, removeRefused, &AppModel::removeSelected));
    return menu;
}

void FileListView::beginRenaming(const UUID& id) {
    if (renameBlocked(*model_)) {
        return;
    }
    // Only one rename is open at a time; another item's open editor is closed without saving.
    if (editingItemID_ && *editingItemID_ != id) {
        cancelRename();
    }
    const std::optional<std::size_t> row = model_->itemIndex(id);
    if (!row) {
        return;
    }
    // The renamed item becomes the only selection before its editor opens.
    model_->selection.set({id});
    editingItemID_ = id;
    const QModelIndex index = tableModel_->index(static_cast<int>(*row), FileTableModel::fileColumn);
    scrollTo(index);
    // The editor must exist before renameField can find it; its whole text is selected, so typing
    // replaces the name.
    openPersistentEditor(index);
    if (QLineEdit* field = renameField()) {
        field->setFocus(Qt::OtherFocusReason);
        field->selectAll();
    }
}

void FileListView::commitRename(const UUID& id) {
    QLineEdit* field = renameField();
    // A call for any item other than the one being edited, or with no field open, does nothing.
    if (editingItemID_ != id || !field) {
        return;
    }
    // The model checks and reports; a refusal leaves the field open with the typed text.
    if (model_->renameItem(id, field->text().toStdString())) {
        endRename();
    }
}

void FileListView::cancelRename() { endRename(); }

void FileListView::endRename() {
    // Focus is read before the editor closes and its field goes away; the table takes focus back
    // only if the field had it.
    const bool hadFocus = renameField() && renameField()->hasFocus();
    if (const std::optional<std::size_t> row = editingItemID_ ? model_->itemIndex(*editingItemID_) : std::nullopt) {
        // Cleared before the editor closes, so a commit or cancel signal that the closing editor
        // may emit finds nothing to act on.
        editingItemID_.reset();
        closePersistentEditor(tableModel_->index(static_cast<int>(*row), FileTableModel::fileColumn));
    }
    // Also cleared when the item is no longer listed and no editor could be closed.
    editingItemID_.reset();
    if (hadFocus) {
        setFocus(Qt::OtherFocusReason);
    }
}

// Own rows are recognised by the table model's ability to read dragged rows from the drag's MIME
// data.
bool FileListView::isDraggingOwnRows(const QDropEvent& event) const {
    return tableModel_->draggedRows(*event.mimeData()).has_value();
}

// Only the table's own rows are dropped here; files go on to the window.
void FileListView::dragEnterEvent(QDragEnterEvent* event) {
    // Outside drags are ignored so they pass on to the window; reordering also needs the model's
    // permission.
    if (!isDraggingOwnRows(*event) || !FileTableModel::canReorder(*model_)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void FileListView::dragMoveEvent(QDragMoveEvent* event) {
    if (!isDraggingOwnRows(*event) || !FileTableModel::canReorder(*model_)) {
        event->ignore();
        return;
    }
    QTableView::dragMoveEvent(event);
}

void FileListView::dropEvent(QDropEvent* event) {
    if (!isDraggingOwnRows(*event)) {
        event->ignore();
        return;
    }
    const QPoint position = event->position().toPoint();
    const QModelIndex target = indexAt(position);
    // A drop on empty space appends. On a row, the lower half inserts after it, so a drop on row 3
    // below its centre gives destination 4.
    std::size_t destination = model_->items().size();
    if (target.isValid()) {
        const bool below = position.y() > visualRect(target).center().y();
        destination = static_cast<std::size_t>(target.row()) + (below ? 1 : 0);
    }
    // The model refuses the move itself while it is busy.
    model_->moveItems(*tableModel_->draggedRows(*event->mimeData()), destination);
    event->acceptProposedAction();
    // The drop is finished by hand: auto-scroll stops, the view leaves its drag state, and the
    // repaint clears the drop indicator.
    stopAutoScroll();
    setState(QAbstractItemView::NoState);
    viewport()->update();
}

void FileListView::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    // With rows present the table draws normally; only an empty list gets the centred hint at 90%
    // size in the placeholder colour.
    if (tableModel_->rowCount() > 0) {
        return;
    }
    QPainter painter(viewport());
    QFont caption = font();
    caption.setPointSizeF(caption.pointSizeF() * 0.9);
    painter.setFont(caption);
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(viewport()->rect(), Qt::AlignCenter, emptyListHint);
}

} // namespace q7
