#pragma once

#include <QStyledItemDelegate>

namespace q7 {

// The name cell's in-place rename field. The field never writes to the item
// model itself: Return and a loss of focus ask the table to commit (which the
// model may refuse, leaving the field open), Escape asks it to cancel.
class FileNameDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

Q_SIGNALS:
    void commitRequested();
    void cancelRequested();

protected:
    bool eventFilter(QObject* editor, QEvent* event) override;
};

} // namespace q7
