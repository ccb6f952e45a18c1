// The result window's answer to "SpacePreviewFile" (a method of KXDeletailWindowController): the
// selected file's preview opens, or the open one closes. The picture is decoded on the window's preview
// worker, never on the main thread; the window shows the file type's icon meanwhile.
#include "bridge/Preview/NodeReaders.h"
#include "bridge/ResultTree/OpNodeData.h"
#include "bridge/UIController/IUIController.h"
#include "ui/browser/KXDeletailWindowController.h"
#include "ui/browser/ResultListPane.h"
#include "ui/browser/PreviewLoader.h"
#include "ui/browser/SpacePreviewWindow.h"
#include "ui/kit/ImageDecoder.h"
#include "ui/kit/Window.h"

namespace {

QPixmap PixmapOf(const IconImage& image) {
    const QImage picture = kit::ImageDecoder::ImageOf(image);
    return picture.isNull() ? QPixmap() : QPixmap::fromImage(picture);
}

}  // namespace

void KXDeletailWindowController::waitForPreviews() {
    if (m_previewLoader) m_previewLoader->waitUntilIdle();
}

void KXDeletailWindowController::spacePrviewFile() {
    IUIController* ui = controller();
    const bool paused = m_isPause || (ui && ui->IsPause());
    if (m_isDeepScan && ui && ui->IsScanRunning() && !paused) return;
    if (m_selectSegmentCount == 2 || m_rows.files.empty()) return;
    if (m_spacePreviewWindow && !m_spacePreviewWindow->isClosed()) {
        m_spacePreviewWindow->close();
        m_spacePreviewWindow.reset();
        return;
    }
    if (m_list->selectedRow() < 0 || size_t(m_list->selectedRow()) >= m_rows.files.size()) return;
    IFileNode* file = m_rows.files[size_t(m_list->selectedRow())];
    const auto node = std::make_shared<OpNodeData>(file);

    m_spacePreviewWindow.reset();
    auto preview = std::make_unique<SpacePreviewWindow>();
    preview->setStrName(QString::fromStdString(node->name()));
    // The type's icon at the preview's size stands in until the picture is decoded, and stays for a
    // file that is no picture (drawn here, on the main thread, the loader is then handed the same).
    if (IIconProvider* icons = GetIconProvider(); icons && ui)
        preview->setShowImage(PixmapOf(icons->IconForFileTypeAtSize(ui->GetNodeExt(file), kPreviewSide)));
    if (kit::Window* shown = preview->window()) shown->center();
    m_spacePreviewWindow = std::move(preview);

    if (!ui) return;
    if (!m_previewLoader) m_previewLoader = std::make_unique<PreviewLoader>();
    SpacePreviewWindow* target = m_spacePreviewWindow.get();
    kit::ThreadInbox::Sender inbox = target->inbox();
    PreviewLoader* loader = m_previewLoader.get();
    const uint64_t generation = loader->generation();
    m_previewLoader->add([ui, node, inbox, target, loader, generation] {
        QImage picture;
        {
            // Checked under the hold: once the node may be freed the generation has moved on.
            const preview::ReadingNodes reading;
            if (!loader->isCurrent(generation)) return;
            // Handed over as a QImage: a pixmap is made on the main thread only.
            picture = kit::ImageDecoder::ImageOf(ui->GetNSImageByNode(node.get(), kPreviewSide));
        }
        if (picture.isNull()) return;
        // Runs only while the preview window (which owns the inbox) lives.
        inbox.post([target, picture = std::move(picture)] { target->setShowImage(QPixmap::fromImage(picture)); });
    });
}
