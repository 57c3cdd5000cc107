/*
 * Turns the model's open and save requests into file dialogs parented to the stored widget. Each
 * dialog is deleted once closed, opens without blocking and hands the chosen paths to its
 * completion when it finishes. nameFilters merges a request's content types into one combined
 * filter line followed by a catch-all.
 */
#include "ui/QtFilePanels.hpp"

#include "ui/LocalFileURL.hpp"

#include <QFileDialog>

#include <set>

namespace q7 {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// The chosen files by the bytes of their URLs: a desktop's own file panel
// (through the portal) hands over names that are not UTF-8 as they are,
// which the panel's list of texts would have rewritten.
std::vector<std::filesystem::path> chosenFiles(const QFileDialog& dialog) {
    return localFilePaths(dialog.selectedUrls()).paths;
}

QFileDialog* makeDialog(QWidget* parent, const std::string& title) {
    auto* dialog = new QFileDialog(parent, text(title));
    dialog->setObjectName("filePanel");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    return dialog;
}

} // namespace

QStringList QtFilePanels::nameFilters(const std::vector<FilePanelContentType>& types) {
    // A set merges patterns shared by several types, so data plus wav lists *.wav once, and it
    // keeps them in sorted order.
    std::set<QString> patterns;
    for (const FilePanelContentType type : types) {
        switch (type) {
        case FilePanelContentType::data: patterns.insert({"*.syx", "*.sysx", "*.q7"}); break;
        case FilePanelContentType::audio: patterns.insert({"*.wav", "*.wave", "*.aif", "*.aiff", "*.aifc"}); break;
        case FilePanelContentType::aiff: patterns.insert({"*.aif", "*.aiff", "*.aifc"}); break;
        case FilePanelContentType::wav: patterns.insert({"*.wav", "*.wave"}); break;
        }
    }
    QStringList filters;
    // With no content types, the panel offers only All Files.
    if (!patterns.empty()) {
        filters << "SysEx, Audio and File Lists (" + QStringList(patterns.begin(), patterns.end()).join(' ') + ")";
    }
    filters << "All Files (*)";
    return filters;
}

void QtFilePanels::presentOpenPanel(const OpenPanelRequest& request, OpenCompletion completion) {
    QFileDialog* dialog = makeDialog(parent_, request.title);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // A folder-only panel is shown just when directories are allowed and files are not; any other
    // mix picks files under the name filters.
    if (request.canChooseDirectories && !request.canChooseFiles) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog->setFileMode(request.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        dialog->setNameFilters(nameFilters(request.allowedContentTypes));
    }
    // ReadOnly, set when the request forbids creating directories, stops the dialog from changing
    // the file system.
    dialog->setOption(QFileDialog::ReadOnly, !request.canCreateDirectories);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, completion = std::move(completion)](int result) {
        // A cancelled panel hands the completion an empty list.
        completion(result == QDialog::Accepted ? chosenFiles(*dialog) : std::vector<std::filesystem::path>{});
    });
    dialog->open();
}

void QtFilePanels::presentSavePanel(const SavePanelRequest& request, SaveCompletion completion) {
    QFileDialog* dialog = makeDialog(parent_, request.title);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->selectFile(text(request.nameFieldValue));
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, completion = std::move(completion)](int result) {
        const std::vector<std::filesystem::path> files =
            result == QDialog::Accepted ? chosenFiles(*dialog) : std::vector<std::filesystem::path>{};
        // Only the first chosen path is returned; a cancel or an empty selection gives nullopt.
        completion(files.empty() ? std::nullopt : std::optional(files.front()));
    });
    dialog->open();
}

} // namespace q7
