#include "ui/FileNameDelegate.hpp"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>

namespace q7 {

QWidget* FileNameDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const {
    auto* field = new QLineEdit(parent);
    field->setObjectName("renameField");
    field->setFrame(false);
    field->setPlaceholderText("File name");
    field->setAccessibleName("File name");
    return field;
}

void FileNameDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    if (auto* field = qobject_cast<QLineEdit*>(editor)) {
        field->setText(index.data(Qt::EditRole).toString());
    }
}

void FileNameDelegate::setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const {}

bool FileNameDelegate::eventFilter(QObject* editor, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            Q_EMIT commitRequested();
            return true;
        }
        if (key == Qt::Key_Escape) {
            Q_EMIT cancelRequested();
            return true;
        }
    } else if (event->type() == QEvent::ShortcutOverride) {
        // Escape belongs to the field, not to a window shortcut.
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            event->accept();
            return true;
        }
    } else if (event->type() == QEvent::FocusOut) {
        // Focus that leaves with the window (another window, a popup such as
        // the field's own menu) has not moved within the table's window.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            Q_EMIT commitRequested();
        }
    }
    return QObject::eventFilter(editor, event);
}

} // namespace q7
