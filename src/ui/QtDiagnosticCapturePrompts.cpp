/*
 * Shows the three questions asked before a diagnostic capture as dialogs parented to the stored
 * widget. Each dialog is built on the heap, deletes itself once closed and opens without blocking.
 * Each one reports through its completion when it finishes: the warning gives a yes or no, the
 * folder panel an optional path, and the route form optional answers. All texts come from
 * DiagnosticCaptureTexts as UTF-8 views.
 */
#include "ui/QtDiagnosticCapturePrompts.hpp"

#include "ui/LocalFileURL.hpp"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace q7 {

namespace {

// Converts by the view's size rather than by a terminator, since a string_view need not end in a
// null byte.
QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

// The route form's four fields together.
constexpr int routeFieldsWidth = 520;
constexpr int routeFieldsHeight = 112;

} // namespace

void QtDiagnosticCapturePrompts::confirmStart(std::function<void(bool)> completion) {
    auto* box = new QMessageBox(QMessageBox::Warning, "Q7Desk", text(DiagnosticCaptureTexts::confirmMessage),
                                QMessageBox::NoButton, parent_);
    box->setObjectName("diagnosticCaptureWarning");
    box->setInformativeText(text(DiagnosticCaptureTexts::confirmInformation));
    QPushButton* choose = box->addButton(text(DiagnosticCaptureTexts::confirmButton), QMessageBox::AcceptRole);
    box->addButton(text(DiagnosticCaptureTexts::cancelButton), QMessageBox::RejectRole);
    box->setDefaultButton(choose);
    // The box deletes itself after closing, so its pointer and the button pointer are used only
    // inside the finished handler.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Only the choose button counts as consent: any other way of finishing leaves clickedButton
    // unequal to choose, so the completion gets false.
    QObject::connect(box, &QMessageBox::finished, box, [box, choose, completion = std::move(completion)] {
        completion(box->clickedButton() == choose);
    });
    box->open();
}

void QtDiagnosticCapturePrompts::chooseFolder(std::function<void(std::optional<std::filesystem::path>)> completion) {
    auto* dialog = new QFileDialog(parent_, text(DiagnosticCaptureTexts::folderPanelTitle));
    dialog->setObjectName("diagnosticCaptureFolder");
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setLabelText(QFileDialog::Accept, text(DiagnosticCaptureTexts::folderPanelPrompt));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // The folder by the bytes of its URL, as the file panels take files.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, completion = std::move(completion)](int result) {
        const QList<QUrl> folders = dialog->selectedUrls();
        // An accepted panel with at least one URL gives the first URL's path as localFilePath
        // returns it; a rejected panel or an empty selection gives nullopt.
        completion(result == QDialog::Accepted && !folders.isEmpty() ? localFilePath(folders.front()) : std::nullopt);
    });
    dialog->open();
}

void QtDiagnosticCapturePrompts::describeRoute(std::function<void(std::optional<RouteAnswers>)> completion) {
    auto* dialog = new QDialog(parent_);
    dialog->setObjectName("diagnosticCaptureRoute");
    dialog->setWindowTitle("Q7Desk");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    // The message is escaped before the bold tags are wrapped round it, so markup inside the text
    // shows literally while the tags still render.
    auto* message = new QLabel("<b>" + text(DiagnosticCaptureTexts::routeMessage).toHtmlEscaped() + "</b>");
    auto* information = new QLabel(text(DiagnosticCaptureTexts::routeInformation));
    information->setWordWrap(true);
    layout->addWidget(message);
    layout->addWidget(information);
    // The placeholders are the fields' only labels: the fields are wide
    // enough to show each whole.
    auto* fieldsBox = new QWidget(dialog);
    fieldsBox->setObjectName("routeFields");
    fieldsBox->setMinimumSize(routeFieldsWidth, routeFieldsHeight);
    // The Fixed horizontal policy keeps the box from stretching sideways with the dialog, and the
    // Minimum vertical policy lets it grow in height only.
    fieldsBox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
    auto* fieldsLayout = new QVBoxLayout(fieldsBox);
    fieldsLayout->setContentsMargins(0, 0, 0, 0);
    fieldsLayout->setSpacing(6);
    // The four line edits are children of the dialog and are captured by value in the finished
    // handler, which reads them before the dialog is deleted.
    std::array<QLineEdit*, 4> fields{};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        fields[i] = new QLineEdit(fieldsBox);
        // Object names run routeField0 to routeField3 by index.
        fields[i]->setObjectName(QString("routeField%1").arg(i));
        fields[i]->setPlaceholderText(text(DiagnosticCaptureTexts::routePlaceholders[i]));
        fields[i]->setAccessibleName(fields[i]->placeholderText());
        // They share the height, so that the rows stay 6 apart.
        fields[i]->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        fieldsLayout->addWidget(fields[i]);
    }
    layout->addWidget(fieldsBox);
    auto* buttons = new QDialogButtonBox(dialog);
    // The route button is the default, so Enter in a field accepts the form.
    buttons->addButton(text(DiagnosticCaptureTexts::routeButton), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(text(DiagnosticCaptureTexts::cancelButton), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // Rejection or closing gives nullopt; acceptance copies each field's text, converted to
    // std::string, to the same index, empty fields included.
    QObject::connect(dialog, &QDialog::finished, dialog, [fields, completion = std::move(completion)](int result) {
        if (result != QDialog::Accepted) {
            completion(std::nullopt);
            return;
        }
        RouteAnswers answers;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            answers[i] = fields[i]->text().toStdString();
        }
        completion(answers);
    });
    dialog->open();
}

} // namespace q7
