/*
 * Paints the transfer state cell: when the index has a progressRole value, the row's background is
 * drawn without text, then a thin progress bar with the display text right-aligned beside it, both
 * through the view's style; any other cell is painted by the base delegate.
 */
#include "ui/TransferStateDelegate.hpp"

#include "ui/FileTableModel.hpp"

#include <QApplication>
#include <QPainter>
#include <QStyleOptionProgressBar>

#include <cmath>

namespace q7 {

void TransferStateDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    const QVariant progress = index.data(FileTableModel::progressRole);
    if (!progress.isValid()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The row's background and selection, without the text.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // Clears the text so the default item drawing leaves only background and selection under the
    // bar.
    background.text.clear();
    QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);

    const QString percent = index.data(Qt::DisplayRole).toString();
    const QRect cell = option.rect.adjusted(6, 0, -6, 0);
    // The text slot is as wide as "100%", so bars line up across rows whatever the percentage.
    const int textWidth = option.fontMetrics.horizontalAdvance("100%");
    const int barHeight = std::min(cell.height(), 6);
    QStyleOptionProgressBar bar;
    // At most 6 pixels tall, centred vertically in the cell, with a 4-pixel gap before the text.
    bar.rect = QRect(cell.left(), cell.center().y() - barHeight / 2, cell.width() - textWidth - 4, barHeight);
    bar.minimum = 0;
    bar.maximum = 1000;
    // The progress value as a fraction of 1 scaled to 1000 steps: 0.25 gives 250.
    bar.progress = static_cast<int>(std::lround(progress.toDouble() * 1000));
    bar.state = QStyle::State_Enabled | QStyle::State_Horizontal;
    bar.palette = option.palette;
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);

    const QRect textRect(bar.rect.right() + 4, cell.top(), textWidth, cell.height());
    painter->save();
    // Selected rows use the highlighted text colour so the percentage stays readable on the
    // selection.
    painter->setPen(option.palette.color(option.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                                : QPalette::Text));
    painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignRight, percent);
    painter->restore();
}

} // namespace q7
