/*
 * Presents the application model's list of items as a Qt table and drag source, and turns each
 * change of that list into the smallest notification the view understands. `rowIDs_` holds the
 * identifiers last announced to the view. The observer set up in the constructor routes each list
 * change to `itemsChanged`, which sends one of these: a single-row update, a reorder that keeps
 * persistent indexes on their items, runs of removed or inserted rows, or a full reset. `data`
 * reads each cell through `row`, which refuses any index where the model's list and `rowIDs_`
 * disagree. Drags carry a token naming this process and this table, and `draggedRows` accepts only
 * that token.
 */
#include "ui/FileTableModel.hpp"

#include "model/state/Q7Formatters.hpp"

#include <QColor>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QPalette>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace q7 {

namespace {

const QString sortHelp = QString::fromUtf8(
    "Click to sort A\u2013Z or Z\u2013A. Selected files send from top to bottom. Drag rows to set a custom order "
    "before sending.");

// The length is passed explicitly because a string_view need not end in a null character.
QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The return after the switch covers a value outside the enum; a sending row shows its progress as
// whole percent.
QString stateText(const TransferItem::ListPresentation& row) {
    using Kind = TransferItem::State::Kind;
    switch (row.state.kind) {
    case Kind::ready: return "Ready";
    case Kind::sending: return FileTableModel::percentText(row.progress);
    case Kind::submitted: return "Submitted";
    case Kind::installed: return "Installed";
    case Kind::received: return "Received";
    case Kind::cancelled: return "Cancelled";
    case Kind::failed: return "Failed";
    }
    return {};
}

// A sending row gets no colour, so the view draws it in its default foreground. A ready row takes
// the palette's placeholder colour, so it follows the current theme.
QVariant stateColour(TransferItem::State::Kind state) {
    using Kind = TransferItem::State::Kind;
    switch (state) {
    case Kind::ready: return QGuiApplication::palette().color(QPalette::PlaceholderText);
    case Kind::sending: return {};
    case Kind::submitted: return QColor(0x1a, 0x5f, 0xd0);
    case Kind::installed:
    case Kind::received: return QColor(0x1e, 0x8a, 0x3c);
    case Kind::cancelled: return QColor(0xd9, 0x6c, 0x00);
    case Kind::failed: return QColor(0xc6, 0x28, 0x28);
    }
    return {};
}

// No direction means the rows keep the order they were dragged into.
QString sortValue(const std::optional<FileSortDirection>& direction) {
    if (!direction) {
        return "Custom order";
    }
    return QString::fromUtf8(*direction == FileSortDirection::ascending ? "A\u2013Z" : "Z\u2013A");
}

// Marks the rows as being brought up to date for as long as it lives.
class RowUpdate final {
public:
    // The flag's earlier value is saved and restored rather than cleared, so a nested update keeps
    // the flag true until the outer one ends. For example, `resetRows` called from inside
    // `itemsChanged` does not clear it.
    explicit RowUpdate(bool& flag) : flag_(flag), previous_(std::exchange(flag, true)) {}
    ~RowUpdate() { flag_ = previous_; }
    RowUpdate(const RowUpdate&) = delete;
    RowUpdate& operator=(const RowUpdate&) = delete;

private:
    bool& flag_;
    bool previous_;
};

} // namespace

// `rowIDs_` can be filled from `model_` here because `model_` is declared, and so initialised,
// first.
FileTableModel::FileTableModel(std::shared_ptr<AppModel> model, QObject* parent)
    : QAbstractTableModel(parent), model_(std::move(model)), rowIDs_(model_->itemIDs()) {
    observerToken_ = model_->observation.addObserver([this](AppModelProperty property) {
        if (property == AppModelProperty::items) {
            itemsChanged();
        } else if (property == AppModelProperty::fileSortDirection) {
            // The sort direction shows only in the File header's accessible description, so only
            // that section is announced.
            Q_EMIT headerDataChanged(Qt::Horizontal, fileColumn, fileColumn);
        }
    });
}

FileTableModel::~FileTableModel() { model_->observation.removeObserver(observerToken_); }

bool FileTableModel::canReorder(const AppModel& model) {
    return !model.configurationLocked() && !model.isFinishingReceive();
}

bool FileTableModel::canSortByName(const AppModel& model) { return canReorder(model) && model.items().size() >= 2; }

QString FileTableModel::percentText(double progress) {
    // std::round takes halves away from zero, so 0.125 gives 12.5 and then 13%. A value of 1.5 is
    // clamped to 100%, and NaN gives 0%.
    const double percent = std::isfinite(progress) ? std::round(std::clamp(progress, 0.0, 1.0) * 100) : 0;
    return QString::number(static_cast<int>(percent)) + "%";
}

int FileTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rowIDs_.size());
}

int FileTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columnTotal; }

// Null when the index is out of range or the model's list has changed and `itemsChanged` has not
// yet caught up. A stale view then gets empty cells instead of another item's data.
const TransferItem::ListPresentation* FileTableModel::row(int row) const {
    const auto& rows = model_->listItems();
    const auto index = static_cast<std::size_t>(row);
    if (row < 0 || index >= rows.size() || index >= rowIDs_.size() || rows[index].id != rowIDs_[index]) {
        return nullptr;
    }
    return &rows[index];
}

QVariant FileTableModel::data(const QModelIndex& index, int role) const {
    const TransferItem::ListPresentation* item = index.isValid() ? row(index.row()) : nullptr;
    if (!item) {
        return {};
    }
    switch (index.column()) {
    case fileColumn:
        // EditRole returns the same name, so the rename field opens filled with it.
        if (role == Qt::DisplayRole || role == Qt::EditRole) {
            return QString::fromStdString(item->displayName);
        }
        if (role == Qt::ToolTipRole) {
            return QString("Double-click to rename");
        }
        break;
    case sizeColumn:
        if (role == Qt::DisplayRole) {
            return QString::fromStdString(Q7Formatters::bytes(item->byteCount));
        }
        break;
    case typeColumn:
        if (role == Qt::DisplayRole) {
            return QString::fromStdString(item->typeLabel);
        }
        break;
    case deviceColumn:
        if (role == Qt::DisplayRole) {
            return qt(rawValue(item->device));
        }
        if (role == Qt::AccessibleTextRole) {
            // Screen readers hear "No device" for the not-applicable case; the display role keeps
            // its raw text.
            return item->device == TransferItem::Device::notApplicable ? QString("No device")
                                                                       : qt(rawValue(item->device));
        }
        break;
    case stateColumn:
        if (role == Qt::DisplayRole) {
            return stateText(*item);
        }
        if (role == Qt::ForegroundRole) {
            return stateColour(item->state.kind);
        }
        // Clamped and checked for finiteness in the same way as `percentText`, so the drawn bar
        // and its label agree.
        if (role == progressRole && item->state.kind == TransferItem::State::Kind::sending) {
            return std::isfinite(item->progress) ? std::clamp(item->progress, 0.0, 1.0) : 0.0;
        }
        break;
    default: break;
    }
    return {};
}

QVariant FileTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) {
        return {};
    }
    // The titles are listed in the same order as the Column enum.
    static const char* const titles[] = {"File", "Size", "Type", "Device", "State"};
    if (section < 0 || section >= columnTotal) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return QString(titles[section]);
    }
    if (section != fileColumn) {
        return {};
    }
    switch (role) {
    case Qt::ToolTipRole: return sortHelp;
    case Qt::AccessibleTextRole: return QString("Sort files by name");
    case Qt::AccessibleDescriptionRole: return sortValue(model_->fileSortDirection());
    default: return {};
    }
}

Qt::ItemFlags FileTableModel::flags(const QModelIndex& index) const {
    const bool reorder = canReorder(*model_);
    // The invalid index stands for the area outside any row, which accepts drops only while rows
    // may be reordered.
    if (!index.isValid()) {
        return reorder ? Qt::ItemIsDropEnabled : Qt::NoItemFlags;
    }
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (reorder) {
        flags |= Qt::ItemIsDragEnabled;
    }
    // Only the name cell opens an editor.
    if (index.column() == fileColumn) {
        flags |= Qt::ItemIsEditable;
    }
    return flags;
}

QStringList FileTableModel::mimeTypes() const { return {rowsMimeType}; }

// The rows travel with the identity of the table they come from, so that
// only this table takes them back.
QMimeData* FileTableModel::mimeData(const QModelIndexList& indexes) const {
    // Each selected row gives one index per column, so 2 full rows arrive as 10 indexes. Sorting
    // and removing duplicates reduces them to two row numbers, giving a payload such as
    // "token,2,5".
    std::vector<int> rows;
    for (const QModelIndex& index : indexes) {
        rows.push_back(index.row());
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QStringList text{dragSourceToken()};
    for (const int row : rows) {
        text << QString::number(row);
    }
    auto* data = new QMimeData;
    data->setData(rowsMimeType, text.join(',').toUtf8());
    return data;
}

std::optional<std::vector<std::size_t>> FileTableModel::draggedRows(const QMimeData& data) const {
    const QList<QByteArray> parts = data.data(rowsMimeType).split(',');
    // A payload without this table's token is rejected as a whole. Inside an accepted payload,
    // entries that do not parse are skipped, and the rest stay in ascending order.
    if (parts.isEmpty() || QString::fromUtf8(parts.front()) != dragSourceToken()) {
        return std::nullopt;
    }
    std::vector<std::size_t> rows;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        bool ok = false;
        const uint row = parts[i].toUInt(&ok);
        if (ok) {
            rows.push_back(row);
        }
    }
    return rows;
}

// The process id together with this object's address in hex differs for another program and for
// another table in the same process.
QString FileTableModel::dragSourceToken() const {
    return QString::number(QCoreApplication::applicationPid()) + ":" +
           QString::number(reinterpret_cast<quintptr>(this), 16);
}

Qt::DropActions FileTableModel::supportedDropActions() const { return Qt::MoveAction; }

void FileTableModel::itemsChanged() {
    const RowUpdate update(updatingRows_);
    // A change in place that the model reports at a known, in-range index updates only that row's
    // cells.
    if (const std::optional<std::size_t> changed = model_->changedItemIndex(); changed && *changed < rowIDs_.size()) {
        const int row = static_cast<int>(*changed);
        Q_EMIT dataChanged(index(row, 0), index(row, columnTotal - 1));
        return;
    }
    const std::vector<UUID>& ids = model_->itemIDs();
    // Move, removal and insertion are tried in that order. Each returns false without touching
    // `rowIDs_` when the list does not fit its shape. Equal lists skip them and only refresh,
    // since the contents may still have changed.
    if (ids != rowIDs_ && !applyMove(ids) && !applyRemoval(ids) && !applyInsertion(ids)) {
        resetRows();
        return;
    }
    refreshAllRows();
}

void FileTableModel::resetRows() {
    const RowUpdate update(updatingRows_);
    beginResetModel();
    rowIDs_ = model_->itemIDs();
    endResetModel();
}

// The same identifiers in a new order: the view keeps its selection, editor
// and current row on the items that moved.
bool FileTableModel::applyMove(const std::vector<UUID>& ids) {
    // The new list must be a permutation of the old: the same size, no duplicates and every old
    // identifier present. Otherwise the layout change is not attempted.
    if (ids.size() != rowIDs_.size()) {
        return false;
    }
    std::unordered_map<UUID, int> newRow;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        newRow.emplace(ids[i], static_cast<int>(i));
    }
    if (newRow.size() != ids.size()) {
        return false;
    }
    for (const UUID& id : rowIDs_) {
        if (!newRow.contains(id)) {
            return false;
        }
    }
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    // Persistent indexes are remapped by identifier. For example, [a,b,c] becoming [c,a,b] moves
    // an index at row 0 (a) to row 1, so selection and the editor follow the item.
    for (const QModelIndex& old : before) {
        after << index(newRow.at(rowIDs_[static_cast<std::size_t>(old.row())]), old.column());
    }
    rowIDs_ = ids;
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    return true;
}

// Some rows left and the others kept their order.
bool FileTableModel::applyRemoval(const std::vector<UUID>& ids) {
    if (ids.size() >= rowIDs_.size()) {
        return false;
    }
    std::vector<std::pair<int, int>> runs;
    std::size_t kept = 0;
    // Greedy matching requires the new list to be the old one in the same order with some items
    // left out. For example, [a,b,c,d,e] becoming [a,d] leaves the runs (1,2) and (4,4).
    for (std::size_t i = 0; i < rowIDs_.size(); ++i) {
        if (kept < ids.size() && rowIDs_[i] == ids[kept]) {
            ++kept;
        } else if (!runs.empty() && runs.back().second + 1 == static_cast<int>(i)) {
            runs.back().second = static_cast<int>(i);
        } else {
            runs.emplace_back(static_cast<int>(i), static_cast<int>(i));
        }
    }
    if (kept != ids.size()) {
        return false;
    }
    // Runs are removed from the last to the first, so the row numbers of the runs still waiting
    // stay valid.
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
        beginRemoveRows({}, run->first, run->second);
        rowIDs_.erase(rowIDs_.begin() + run->first, rowIDs_.begin() + run->second + 1);
        endRemoveRows();
    }
    return true;
}

// New rows arrived (an import, a received item) and the others kept their order.
bool FileTableModel::applyInsertion(const std::vector<UUID>& ids) {
    if (ids.size() <= rowIDs_.size()) {
        return false;
    }
    std::vector<std::pair<int, int>> runs;
    std::size_t matched = 0;
    for (std::size_t j = 0; j < ids.size(); ++j) {
        // Runs are positions in the new list that do not match the next old identifier; the old
        // list must match in full.
        if (matched < rowIDs_.size() && ids[j] == rowIDs_[matched]) {
            ++matched;
        } else if (!runs.empty() && runs.back().second + 1 == static_cast<int>(j)) {
            runs.back().second = static_cast<int>(j);
        } else {
            runs.emplace_back(static_cast<int>(j), static_cast<int>(j));
        }
    }
    if (matched != rowIDs_.size()) {
        return false;
    }
    // Runs are inserted front to back, and each run's start is already its final row. For example,
    // [a,b] becoming [x,a,y,z,b] inserts x at 0 to give [x,a,b], then y and z at 2.
    for (const auto& [first, last] : runs) {
        beginInsertRows({}, first, last);
        rowIDs_.insert(rowIDs_.begin() + first, ids.begin() + first, ids.begin() + last + 1);
        endInsertRows();
    }
    return true;
}

void FileTableModel::refreshAllRows() {
    // An empty table is skipped because index(-1, …) would be invalid.
    if (!rowIDs_.empty()) {
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnTotal - 1));
    }
}

} // namespace q7
