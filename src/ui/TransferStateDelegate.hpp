#pragma once

#include <QStyledItemDelegate>

namespace q7 {

// The state cell: a sending row shows a progress bar and its percentage
// beside it; every other state is its text in its colour.
class TransferStateDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace q7
