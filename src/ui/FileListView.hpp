#pragma once

#include "model/state/AppModel.hpp"
#include "ui/FileManagerReveal.hpp"
#include "ui/FileTableModel.hpp"

#include <QTableView>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLineEdit;
class QMenu;

namespace q7 {

class FileNameDelegate;

// The table of items: one row per item in list order, selection shared with
// the model, the name sort on the "File" header, drag to reorder, rename in
// place and the context menu. Every rule of what may change lives in the
// model; the table keeps only the row in rename mode.
class FileListView final : public QTableView {
    Q_OBJECT

public:
    // Shows a file in the file manager; says why it could not.
    using FileManagerReveal = std::function<void(const std::filesystem::path&, RevealFailure)>;

    // Without a reveal of its own the table asks the desktop's file manager.
    explicit FileListView(std::shared_ptr<AppModel> model, QWidget* parent = nullptr, FileManagerReveal reveal = {});
    ~FileListView() override;

    FileTableModel& tableModel() const { return *tableModel_; }
    // The item whose name is open for editing.
    const std::optional<UUID>& editingItemID() const noexcept { return editingItemID_; }
    // Its rename field, while one is open.
    QLineEdit* renameField() const;

    static constexpr const char* emptyListHint = "Drop SysEx, WAV, AIFF, or Q7 files here";

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void configureColumns();
    void modelChanged(AppModelProperty property);
    void refreshControls();
    void syncSelectionFromModel();
    void selectionFromUser();
    void headerClicked(int section);
    // The rows an action at this row concerns: the selection when the row is
    // selected, else the row alone; none for no row.
    std::vector<UUID> rowsConcerned(const QModelIndex& index) const;
    QMenu* makeContextMenu(const std::vector<UUID>& ids);
    bool isDraggingOwnRows(const QDropEvent& event) const;
    bool showsPartOfItsText(const QModelIndex& index) const;

    const TransferItem::ListPresentation* listItem(const std::optional<UUID>& id) const;
    void beginRenaming(const UUID& id);
    void commitRename(const UUID& id);
    void cancelRename();
    void endRename();

    std::shared_ptr<AppModel> model_;
    FileManagerReveal reveal_;
    FileTableModel* tableModel_ = nullptr;
    FileNameDelegate* nameDelegate_ = nullptr;
    std::uint64_t observerToken_ = 0;
    std::optional<UUID> editingItemID_;
    bool syncingSelection_ = false;
};

} // namespace q7
