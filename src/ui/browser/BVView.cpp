/*
 * Cells of the result browser's grid of files. Each BVView shows one file node's picture, name,
 * tick box and deleted mark. BVPrototype fills a view from a row, which is the address of an
 * IFileNode. BVCollectionView keeps the rows, makes one prototype per index on demand and places
 * views in columns across its width. Ticking a cell writes the node's state through OpNodeData and
 * asks the delegate to reload the collection, so the cells are filled again from the nodes.
 */
#include "ui/browser/BVView.h"

#include <QFont>
#include <QIcon>

#include "bridge/ResultTree/OpNodeData.h"
#include "bridge/UIController/IUIController.h"
#include "ui/browser/ResultGridPane.h"
#include "ui/kit/Button.h"
#include "ui/kit/ControlNames.h"
#include "ui/kit/Image.h"
#include "ui/kit/ImageDecoder.h"
#include "ui/kit/ImageView.h"
#include "ui/kit/TextField.h"

using kit::MakeRect;

// Keeps only the origin of frame: every cell is kWidth by kHeight, which the column arithmetic in
// placeItemView relies on.
BVView::BVView(const kit::Rect& frame)
    : kit::View(MakeRect(frame.origin.x, frame.origin.y, kWidth, kHeight)) {
    bgImageView = new kit::ImageView(MakeRect(3, 3, 114, 94));
    bgImageView->setImageScaling(kit::ImageScaling::AxesIndependently);
    addSubview(bgImageView);
    // The resting background; mouseEntered and mouseExited swap it with the pressed one while the
    // pointer is over the cell.
    setBackgroundImage("view_bg_normal");
    imageView = new kit::ImageView(MakeRect(10, 35, 90, 55));
    addSubview(imageView);
    titleLabel = new kit::Label(MakeRect(30, 2, 80, 20));
    QFont font = titleLabel->font();
    font.setPointSizeF(10);
    titleLabel->setFont(font);
    titleLabel->setBackgroundColor(palette().color(QPalette::Button));
    addSubview(titleLabel);
    button = new kit::Button(MakeRect(16, 10, 14, 14));
    // Called by the name of the file it ticks, given with the row.
    kit::NameControl(button, QStringLiteral("button"), QString());
    button->setBordered(false);
    button->setAction([this] { changeButtonState(); });
    addSubview(button);
    deleteIamgeView = new kit::ImageView(MakeRect(90, 35, 16, 16));
    deleteIamgeView->setImage(kit::Image::named("deletered"));
    deleteIamgeView->setHidden(true);
    addSubview(deleteIamgeView);
    setMouseTracking(true);
}

void BVView::setBackgroundImage(const QString& name) {
    m_background = name;
    bgImageView->setImage(kit::Image::named(name));
    update();
}

void BVView::setButtonImage(const QString& name) {
    m_buttonImage = name;
    button->setIcon(QIcon(kit::Image::named(name).pixmap()));
}

void BVView::mouseEntered(QEnterEvent*) { setBackgroundImage("view_bg_press"); }
void BVView::mouseExited(QEvent*) { setBackgroundImage("view_bg_normal"); }

void BVView::changeButtonState() {
    IUIController* ui = GetUIController();
    // Ticks are refused while a scan runs, so the states stay as the scan sets them.
    if (ui && ui->IsScanRunning()) return;
    auto* node = reinterpret_cast<IFileNode*>(listData);
    if (!node) return;
    // A state below 1 becomes 2 (ticked) and any other becomes 0: 0 gives 2, while 1 or 2 give 0.
    const int state = OpNodeData::fileNodeState(node) < 1 ? 2 : 0;
    OpNodeData::setFileNode(node, state);
    setButtonImage(state == 2 ? "checkbox_yes" : "checkbox_no");
    if (delegate) delegate->reLoadItemData();
}

void BVPrototype::loadView() {
    BVView* shared = m_collection.sharedView();
    // The collection's shared view serves when there is no delegate or it reports a zero
    // viewLoadCnt; otherwise the item gets a view of its own.
    m_view = m_delegate && m_delegate->viewLoadCnt() != 0 ? new BVView() : shared;
    // Adding only when it is not yet a child keeps the shared view from being added again for each
    // item.
    if (m_view->parentWidget() != &m_collection) m_collection.addSubview(m_view);
    m_view->delegate = this;
}

void BVPrototype::setRepresentedObject(uintptr_t row) {
    if (!m_view) return;
    // Nothing to show hides the view, which may be the shared one.
    if (!m_delegate || m_delegate->viewLoadCnt() == 0) {
        m_view->setHidden(true);
        return;
    }
    // A zero row names no node and leaves the view as it was.
    if (!row) return;
    auto* node = reinterpret_cast<IFileNode*>(row);
    m_view->listData = row;
    IUIController* ui = GetUIController();
    image = ui ? kit::ImageDecoder::ImageOf(ui->GetNSImageByFildNodeNSNumber(row)) : QImage();
    // No controller or no decodable picture gives the logo instead.
    if (image.isNull()) {
        m_view->imageView->setImage(kit::Image::named("logo"));
    } else {
        m_view->imageView->setImage(QPixmap::fromImage(image));
    }
    titleStr = QString::fromStdString(OpNodeData::fileNodeName(node).value_or(""));
    m_view->titleLabel->setStringValue(titleStr);
    m_view->setToolTip(titleStr);
    m_view->button->setAccessibleName(titleStr);
    // Only state 2 shows as ticked.
    m_view->setButtonImage(OpNodeData::fileNodeState(node) == 2 ? "checkbox_yes" : "checkbox_no");
    m_view->deleteIamgeView->setHidden(!OpNodeData::isFileNodeDeleted(node));
    m_view->setHidden(false);
}

void BVPrototype::reLoadItemData() {
    if (m_delegate) m_delegate->reLoadCollectionViewData();
}

BVCollectionView::BVCollectionView(const kit::Rect& frame) : kit::View(frame) {}

BVCollectionView::~BVCollectionView() = default;

void BVCollectionView::setContent(std::vector<uintptr_t> rows) {
    m_content = std::move(rows);
    for (auto& item : m_items) {
        // Views made for items go at the next turn of the event loop; the shared view stays for
        // the next content.
        if (item->view() && item->view() != m_shared) item->view()->deleteLater();
    }
    m_items.clear();
}

BVPrototype* BVCollectionView::itemAtIndex(uint64_t index) {
    if (index >= m_content.size()) return nullptr;
    // Items are made lazily the first time their index is asked for; an index past the content
    // gives null.
    if (m_items.size() <= index) m_items.resize(index + 1);
    if (!m_items[index]) m_items[index] = std::make_unique<BVPrototype>(*this, nullptr);
    return m_items[index].get();
}

BVView* BVCollectionView::sharedView() {
    if (!m_shared) {
        m_shared = new BVView();
        addSubview(m_shared);
    }
    return m_shared;
}

void BVCollectionView::placeItemView(BVView* view, uint64_t index) {
    // A path of names reaches the item's tick box: "newGridView/item3/button".
    view->setObjectName(QStringLiteral("item%1").arg(index));
    // Columns are the whole cells that fit the current width, at least one. With three columns,
    // index 7 lands in column 1 of row 2, both counted from 0.
    const int columns = std::max(1, int(width() / BVView::kWidth));
    view->setFrame(MakeRect(double(index % uint64_t(columns)) * BVView::kWidth,
                            double(index / uint64_t(columns)) * BVView::kHeight, BVView::kWidth, BVView::kHeight));
}
