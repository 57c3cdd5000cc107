#include "model/state/AppModel.hpp"

#include "platform/files/AtomicFileWrite.hpp"
#include "platform/files/FileError.hpp"
#include "platform/files/ResolvedFolder.hpp"
#include "platform/files/SymbolicLinks.hpp"
#include "model/library/FileNameRules.hpp"
#include "model/library/WorkResult.hpp"
#include "model/state/AppModelError.hpp"

// The load panel, and the save of the whole list as a file list. File lists
// are saved in the legacy format only; both formats are read by the import.

namespace q7 {

namespace {

Q7LoopMode projectLoopMode(TransferItem::LoopMode mode) {
    switch (mode) {
    case TransferItem::LoopMode::forceOn: return Q7LoopMode::enabled;
    case TransferItem::LoopMode::forceOff: return Q7LoopMode::disabled;
    case TransferItem::LoopMode::file: break;
    }
    return Q7LoopMode::useFileSetting;
}

Q7StereoMode projectStereoMode(TransferItem::StereoMode mode) {
    switch (mode) {
    case TransferItem::StereoMode::left: return Q7StereoMode::leftChannel;
    case TransferItem::StereoMode::right: return Q7StereoMode::rightChannel;
    case TransferItem::StereoMode::mix: break;
    }
    return Q7StereoMode::bothChannels;
}

// The codec stores paths by their text; each item's folder is named as the
// system resolves it, so that a ".." after a link keeps meaning the file it
// named when the list is opened again.
Q7Project withResolvedFolders(Q7Project project) {
    for (Q7ProjectItem& item : project.items) {
        item.fileURL = inResolvedFolder(item.fileURL);
    }
    return project;
}

} // namespace

void AppModel::presentLoadPanel() {
    if (isImporting() || isExporting() || !environment_.filePanels) {
        return;
    }
    environment_.filePanels->presentOpenPanel(
        {
            .title = "Load SysEx, Audio, or Q7 File List",
            .allowsMultipleSelection = true,
            .canChooseFiles = true,
            .canChooseDirectories = false,
            .canCreateDirectories = false,
            .allowedContentTypes = {FilePanelContentType::data, FilePanelContentType::audio,
                                    FilePanelContentType::aiff, FilePanelContentType::wav},
        },
        [weak = weak_from_this()](std::vector<std::filesystem::path> urls) {
            // The import entry decides what a request during an import or save gets.
            const auto model = weak.lock();
            if (model && !urls.empty()) {
                model->importFromUser(std::move(urls));
            }
        });
}

void AppModel::presentSaveProjectPanel() {
    if (isImporting() || isExporting()) {
        return;
    }
    // Taken before the panel opens: edits made while it is open are not saved.
    Q7Project project;
    for (std::size_t index = 0; index < items().size(); ++index) {
        const TransferItem& item = items()[index];
        if (!item.sourceURL) {
            raiseAlert(AppModelError::unsavedProjectItem(static_cast<std::int64_t>(index)).what());
            return;
        }
        project.items.push_back({*item.sourceURL, projectLoopMode(item.loopMode), projectStereoMode(item.stereoMode)});
    }
    if (!environment_.filePanels) {
        return;
    }
    environment_.filePanels->presentSavePanel(
        {.title = "Save Q7 File List", .nameFieldValue = "File List.q7"},
        [weak = weak_from_this(), project = std::move(project)](std::optional<std::filesystem::path> destination) {
            const auto model = weak.lock();
            if (model && destination && !destination->empty()) {
                model->saveProject(project, *destination);
            }
        });
}

void AppModel::saveProject(Q7Project project, const std::filesystem::path& destination) {
    // The panel is not modal. An import that started while it was open may
    // go on: the entries were taken when the panel opened. Another save
    // holds the export queue, so this answer is refused, and said so.
    if (isExporting()) {
        raiseAlert(std::string(saveInProgressAlert));
        return;
    }
    const std::string name = destination.filename().string();
    try {
        normalizedDisplayName(name, name);
    } catch (const AppModelError& error) {
        raiseAlert(error.what());
        return;
    }
    if (FileNameRules::asciiLowerCased(FileNameRules::pathExtension(name)) != "q7") {
        raiseAlert(AppModelError::invalidExportExtension(name, {"q7"}).what());
        return;
    }
    project.samplePosition = static_cast<std::uint32_t>(samplePosition());

    const std::uint64_t exportGeneration = ++exportGeneration_;
    isExporting.set(true);
    statusText.set("Saving " + name + "\u2026");
    exportQueue_->async([weak = weak_from_this(), main = environment_.mainQueue, project = std::move(project),
                         destination, name, exportGeneration] {
        std::optional<std::string> failure;
        // Set when only the folder could not be synchronised: the file list
        // was renamed into place already, and may not outlast a power cut.
        bool inPlace = false;
        try {
            // Entries are stored relative to the folder the bytes go to: where
            // a link at the destination leads, as the write follows it, and
            // that folder as the system resolves it.
            const std::filesystem::path written = inResolvedFolder(SymbolicLinks::finalTarget(destination));
            const Bytes bytes = Q7ProjectCodec::encode(withResolvedFolders(project), Q7ProjectFormat::legacyV0,
                                                       written, Q7ProjectCodec::Limits::defaults);
            writeFileAtomically(destination, bytes, FileAccess::usual);
        } catch (const FileError& error) {
            failure = error.what();
            inPlace = error.kind() == FileError::Kind::synchronizeFolder;
        } catch (const std::exception& error) {
            failure = error.what();
        }
        auto apply = [name, failure, inPlace](AppModel& model) {
            model.isExporting.set(false);
            if (failure) {
                model.statusText.set(inPlace ? "Saved " + name + ", but it could not be made durable on disk"
                                             : "File-list save failed; the previous destination was preserved");
                model.raiseAlert(*failure);
                return;
            }
            model.statusText.set("Saved " + name);
        };
        postResultToModel(weak, main, Operation::exporting, exportGeneration, std::move(apply));
    });
}

} // namespace q7
