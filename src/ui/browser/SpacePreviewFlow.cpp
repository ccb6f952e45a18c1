#include "ui/browser/SpacePreviewFlow.h"

#include "bridge/Preview/NodeReaders.h"
#include "bridge/ResultTree/OpNodeData.h"
#include "bridge/UIController/IUIController.h"
#include "ui/browser/PreviewLoader.h"
#include "ui/browser/ResultListPane.h"
#include "ui/browser/ResultRows.h"
#include "ui/browser/ResultWindowState.h"
#include "ui/browser/SpacePreviewWindow.h"
#include "ui/kit/ImageDecoder.h"
#include "ui/kit/Window.h"

namespace {

QPixmap PixmapOf(const IconImage& image) {
    const QImage picture = kit::ImageDecoder::ImageOf(image);
    return picture.isNull() ? QPixmap() : QPixmap::fromImage(picture);
}

}  // namespace

SpacePreviewFlow::SpacePreviewFlow(const ResultWindowState& state, const ResultRows& rows, const ResultListPane& list)
    : m_state(state), m_rows(rows), m_list(list) {}

SpacePreviewFlow::~SpacePreviewFlow() = default;

void SpacePreviewFlow::waitForPreviews() {
    if (m_loader) m_loader->waitUntilIdle();
}

void SpacePreviewFlow::spacePrviewFile() {
    IUIController* ui = GetUIController();
    const bool paused = m_state.isPause || (ui && ui->IsPause());
    if (m_state.isDeepScan && ui && ui->IsScanRunning() && !paused) return;
    if (m_state.selectSegmentCount == 2 || m_rows.files.empty()) return;
    if (m_preview && !m_preview->isClosed()) {
        m_preview->close();
        m_preview.reset();
        return;
    }
    if (m_list.selectedRow() < 0 || size_t(m_list.selectedRow()) >= m_rows.files.size()) return;
    IFileNode* file = m_rows.files[size_t(m_list.selectedRow())];
    const auto node = std::make_shared<OpNodeData>(file);

    m_preview.reset();
    auto preview = std::make_unique<SpacePreviewWindow>();
    preview->setStrName(QString::fromStdString(node->name()));
    // The type's icon at the preview's size stands in until the picture is decoded, and stays for a
    // file that is no picture (drawn here, on the main thread, the loader is then handed the same).
    if (IIconProvider* icons = GetIconProvider(); icons && ui)
        preview->setShowImage(PixmapOf(icons->IconForFileType(ui->GetNodeExt(file), kPreviewSide)));
    if (kit::Window* shown = preview->window()) shown->center();
    m_preview = std::move(preview);

    if (!ui) return;
    if (!m_loader) m_loader = std::make_unique<PreviewLoader>();
    SpacePreviewWindow* target = m_preview.get();
    kit::ThreadInbox::Sender inbox = target->inbox();
    PreviewLoader* loader = m_loader.get();
    const uint64_t generation = loader->generation();
    m_loader->add([ui, node, inbox, target, loader, generation] {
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
