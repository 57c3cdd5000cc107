#pragma once

#include "model/state/FilePanels.hpp"

#include <QPointer>
#include <QWidget>

namespace q7 {

// The model's open and save panels as Qt file dialogs, window-modal to the
// main window and opened without an event loop of their own: the answer
// reaches the model when the dialog finishes.
class QtFilePanels final : public FilePanelPresenting {
public:
    explicit QtFilePanels(QWidget* parent = nullptr) : parent_(parent) {}
    void setParent(QWidget* parent) { parent_ = parent; }

    void presentOpenPanel(const OpenPanelRequest& request, OpenCompletion completion) override;
    void presentSavePanel(const SavePanelRequest& request, SaveCompletion completion) override;

    // The name filters of a request's content types ("SysEx and Audio (…)", then "All Files (*)").
    static QStringList nameFilters(const std::vector<FilePanelContentType>& types);

private:
    QPointer<QWidget> parent_;
};

} // namespace q7
