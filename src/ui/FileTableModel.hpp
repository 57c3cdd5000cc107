#pragma once

#include "model/state/AppModel.hpp"

#include <QAbstractTableModel>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace q7 {

// The file table's rows: the model's list presentation, one row per item in
// list order, with the five columns of the table. It keeps only the row
// identifiers the view was last told of, so that every change of the list
// reaches the view as the smallest change: one row for a change in place
// (a progress tick), moved rows for a new order, inserted or removed rows,
// and a reset only when the list changed beyond that.
class FileTableModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { fileColumn, sizeColumn, typeColumn, deviceColumn, stateColumn, columnTotal };
    // The progress of a sending row (0...1) in the state column; none otherwise.
    static constexpr int progressRole = Qt::UserRole + 1;
    static constexpr const char* rowsMimeType = "application/x-q7desk-rows";

    explicit FileTableModel(std::shared_ptr<AppModel> model, QObject* parent = nullptr);
    ~FileTableModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDropActions() const override;

    // The rows a drag from this table carries, in list order; none for
    // anything else (a drag from another window or program).
    std::optional<std::vector<std::size_t>> draggedRows(const QMimeData& data) const;
    const UUID& itemID(int row) const { return rowIDs_.at(static_cast<std::size_t>(row)); }
    // Builds every row again from the model: what a change of the list costs
    // that is neither in place nor a move, insertion or removal of rows.
    void resetRows();
    // True while the rows are being brought up to date with the model: the
    // view's selection changes then are not the user's.
    bool isUpdatingRows() const noexcept { return updatingRows_; }

    // Rows may be dragged: not while configuration is locked or a receive finishes.
    static bool canReorder(const AppModel& model);
    // The "File" header sorts: as canReorder, and with at least two items.
    static bool canSortByName(const AppModel& model);
    // "13%": progress in whole percent, halves away from zero; anything not
    // a finite number shows as 0%.
    static QString percentText(double progress);

private:
    QString dragSourceToken() const;
    void itemsChanged();
    bool applyMove(const std::vector<UUID>& ids);
    bool applyRemoval(const std::vector<UUID>& ids);
    bool applyInsertion(const std::vector<UUID>& ids);
    void refreshAllRows();
    const TransferItem::ListPresentation* row(int row) const;

    std::shared_ptr<AppModel> model_;
    std::uint64_t observerToken_ = 0;
    std::vector<UUID> rowIDs_;
    bool updatingRows_ = false;
};

} // namespace q7
