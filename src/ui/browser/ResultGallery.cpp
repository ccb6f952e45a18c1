#include "ui/browser/ResultGallery.h"

#include <QHeaderView>
#include <set>
#include <string>

#include "bridge/UIController/IUIController.h"
#include "bridge/Utilities/KXPublicUtilities.h"
#include "ui/browser/BVView.h"
#include "ui/browser/CoverFlowView.h"
#include "ui/browser/KXDeletailWindowController.h"
#include "ui/browser/ResultListPane.h"
#include "ui/browser/KXNSTableView.h"
#include "ui/browser/ResultFileList.h"
#include "ui/browser/ResultTreesPane.h"
#include "ui/browser/Photo.h"
#include "ui/controls/CNGridView.h"
#include "ui/controls/CNGridViewItem.h"
#include "ui/kit/Localized.h"
#include "ui/kit/OutlineView.h"
#include "ui/kit/Scheduler.h"
#include "ui/kit/SegmentedControl.h"
#include "ui/kit/TextField.h"

using kit::MakeRect;

IconImage CoverImageForNode(const OpNodeData* node) {
    IUIController* ui = GetUIController();
    return ui && node ? ui->GetNSImageByNode(node, kCoverSide) : nullptr;
}

void DrawFileTypeIcons(const std::vector<IFileNode*>& files) {
    IIconProvider* icons = GetIconProvider();
    if (!icons) return;
    std::set<std::string> extensions;
    for (IFileNode* file : files) {
        const std::optional<std::string> name = OpNodeData::fileNodeName(file);
        if (!name) continue;
        const size_t dot = name->rfind('.');
        if (dot == std::string::npos) continue;
        std::string extension = name->substr(dot + 1);
        for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
        extensions.insert(std::move(extension));
    }
    // On the main thread the provider draws and keeps each icon, at the grid's size and the cover
    // flow's; loaders then get the same.
    for (const std::string& extension : extensions) {
        icons->IconForFileType(extension);
        icons->IconForFileTypeAtSize(extension, kCoverSide);
    }
}

// The window as the data source and delegate of its grid, cover flow and the list under the flow.
struct ResultGallery::Adapters : CoverFlowDataSource,
                                 CoverFlowDelegate,
                                 CNGridViewDataSource,
                                 CNGridViewDelegate,
                                 CNGridViewItemDelegate {
    explicit Adapters(KXDeletailWindowController& owner) : window(owner) {}
    KXDeletailWindowController& window;

    uint64_t numberOfItemsInImageFlow(CoverFlowView*) override { return window.numberOfItemsInImageFlow(); }
    Photo* imageFlowItemAtIndex(CoverFlowView*, uint64_t index) override {
        return window.imageFlowItemAtIndex(index);
    }
    void imageFlowDidSelectItemAtIndex(CoverFlowView*, uint64_t index) override {
        window.imageFlowDidSelectItemAtIndex(index);
    }

    uint64_t gridViewNumberOfItemsInSection(CNGridView*, int64_t) override { return window.arrList().size(); }
    CNGridViewItemBase* gridViewItemAtIndex(CNGridView*, int64_t index, int64_t) override {
        return window.gridViewItemAtIndex(index);
    }
    void doSelectItem(int64_t index) override { window.doSelectItem(index); }
};

ResultGallery::ResultGallery(KXDeletailWindowController& owner)
    : publicItem(std::make_unique<Photo>(QImage(), QString(kPlaceholderID))),
      adapters(std::make_unique<Adapters>(owner)) {}

ResultGallery::~ResultGallery() = default;

CNGridViewItemDelegate* ResultGallery::itemDelegate() const { return adapters.get(); }

void ResultGallery::retireNodes() {
    retiredNodes = std::move(nodes);
    nodes.clear();
}

const OpNodeData::Ptr& ResultGallery::nodeFor(IFileNode* file) {
    OpNodeData::Ptr& node = nodes[file];
    if (!node) node = std::make_shared<OpNodeData>(file);
    return node;
}

// --- The window's side ---

void KXDeletailWindowController::setUpGridAndCoverFlow() {
    m_gallery = std::make_unique<ResultGallery>(*this);
    ResultGallery::Adapters& adapters = *m_gallery->adapters;
    const kit::Rect area = coverFlower->frame();
    const double w = area.size.width, h = area.size.height;
    // The cover flow over the list of the same rows.
    const double listHeight = std::min(180.0, h * 0.4);
    // The list under the flow shows what the list view shows, the same way.
    coverFlowerTableView = new KXNSTableView(MakeRect(0, 0, w, listHeight));
    coverFlowerTableView->setAutoresizingMask(2 | 32);
    m_list->addColumns(coverFlowerTableView);
    coverViewSelectAllButton = m_list->setUpList(coverFlowerTableView);
    m_list->bind(tableView, listViewSelectAllButton, coverFlowerTableView, coverViewSelectAllButton);
    coverFlower->addSubview(coverFlowerTableView);
    flowView = new CoverFlowView(MakeRect(0, listHeight, w, h - listHeight));
    flowView->setAutoresizingMask(2 | 16);
    flowView->setDataSource(&adapters);
    flowView->setDelegate(&adapters);
    coverFlower->addSubview(flowView);

    // The grid fills its container.
    auto* scroll = new CNGridScrollView(MakeRect(0, 0, gridView->frame().size.width, gridView->frame().size.height));
    scroll->setAutoresizingMask(18);
    scroll->setHasVerticalScroller(true);
    gridMainView = new CNGridView(MakeRect(0, 0, gridView->frame().size.width, 0));
    gridMainView->setDataSource(&adapters);
    gridMainView->setDelegate(&adapters);
    scroll->setDocumentView(gridMainView);
    gridView->addSubview(scroll);

    // The collection view: built, hidden, filled only by refreshGridViewByTimer.
    newGridView = new BVCollectionView(MakeRect(0, 0, gridView->frame().size.width, gridView->frame().size.height));
    newGridView->setHidden(true);
    gridView->addSubview(newGridView);
    m_gallery->viewLoadCnt = 0;
}

void KXDeletailWindowController::stopPreviewLoaders(bool waitForReads) {
    std::vector<PreviewLoader*> loaders;
    if (m_gallery) loaders = {&m_gallery->flowLoader, &m_gallery->gridLoader};
    if (m_previewLoader) loaders.push_back(m_previewLoader.get());
    for (PreviewLoader* loader : loaders) loader->cancel();
    if (m_nImageState == 0 || m_nImageState == 1) m_nImageState = 2;
    if (m_gridImageState == 0 || m_gridImageState == 1) m_gridImageState = 2;
    if (!waitForReads) return;
    for (PreviewLoader* loader : loaders) loader->waitUntilIdle();
}

void KXDeletailWindowController::prepareFileAreaRefill() {
    if (!m_gallery) return;
    stopImageLoading();
    stopGridImageLoading();
    // The rows change: the cover flow's items and the node objects go with them.
    m_gallery->photos.clear();
    m_gallery->retireNodes();
    m_gallery->flowSelectedIndex = 0;
    flowView->reloadData();
    if (m_gallery->refreshTimer) {
        m_gallery->refreshTimer->invalidate();
        m_gallery->refreshTimer.reset();
        m_gallery->viewLoadCnt = 0;
    }
}

void KXDeletailWindowController::fileAreaRefilled() {
    if (!m_gallery) return;
    DrawFileTypeIcons(m_rows.files);
    std::vector<uintptr_t> rows;
    rows.reserve(m_rows.files.size());
    for (IFileNode* file : m_rows.files) rows.push_back(reinterpret_cast<uintptr_t>(file));
    newGridView->setContent(std::move(rows));
    m_gallery->viewLoadCnt = 0;
    coverFlowerTableView->reloadData();
    showGalleryForSegment(false);
}

void KXDeletailWindowController::showGalleryForSegment(bool newRows) {
    if (!m_gallery) return;
    if (m_selectSegmentCount == 1) {
        showGridView();
    } else if (m_selectSegmentCount == 2) {
        if (newRows) {
            m_gallery->photos.clear();
            coverFlowerTableView->reloadData();
        }
        m_gallery->flowSelectedIndex = 0;
        showCoverFlowerViewWithRefresh(true);
        selectedCoverFlow(0);
    }
}

bool KXDeletailWindowController::tickRow(uint64_t row, bool fromList) {
    IUIController* ui = controller();
    const bool running = ui && ui->IsScanRunning();
    if (running && !ui->IsPause()) return false;
    if (row >= m_rows.files.size() || !m_gallery) return false;
    if (fromList && ui) ui->KXTableViewCellCilck();
    showRecoveryButton();
    const OpNodeData::Ptr& node = m_gallery->nodeFor(m_rows.files[row]);
    node->setNodeState(node->state() == 2 ? 0 : 2);
    if (!running) segment->setEnabled(true);
    m_list->changeSelectAllButtonState();
    showSelectFilesCountAndSize();
    // The tree states and the four trees, as after ticking a row of the list.
    m_trees->refreshAfterTick(m_rows.chosen.get());
    return true;
}
