#include "ui/controls/CNGridViewItem.h"

#include <QPainterPath>
#include <QStylePainter>
#include <algorithm>

#include "bridge/ResultTree/OpNodeData.h"
#include "bridge/UIController/IUIController.h"
#include "platform/foundation/NotificationCenter.h"
#include "ui/controls/CNGridView.h"
#include "ui/kit/Application.h"
#include "ui/kit/ControlNames.h"
#include "ui/kit/Scheduler.h"

using brelvox::foundation::NotificationCenter;

namespace {

constexpr double kTileInset = 5.0;
constexpr double kTileRadius = 10.0;
constexpr double kLargestImageSide = 90.0;
constexpr double kImageDelay = 0.01;

QColor White(double white, double alpha) {
    const int v = int(std::lround(white * 255));
    return QColor(v, v, v, int(std::lround(alpha * 255)));
}

QColor Rgb(double r, double g, double b) {
    return QColor(int(std::lround(r * 255)), int(std::lround(g * 255)), int(std::lround(b * 255)));
}

// What a tile's frame looks like; frames that look alike are drawn once.
struct TileLook {
    kit::Size size;
    qreal ratio = 1.0;
    bool hovered = false;
    bool selected = false;
    QColor ring;
    double ringWidth = 0;

    bool operator==(const TileLook& o) const {
        return size == o.size && ratio == o.ratio && hovered == o.hovered && selected == o.selected &&
               ring == o.ring && ringWidth == o.ringWidth;
    }
};

void DrawTileFrame(QPainter& painter, const TileLook& look);
QImage DrawTileFrame(const TileLook& look);

// The rounded tile and its selection ring, drawn once per look (main thread: items paint there). A
// handful of looks exist; the oldest is dropped past a few dozen.
const QImage& TileFrame(const TileLook& look) {
    static std::vector<std::pair<TileLook, QImage>> drawn;
    for (const auto& [known, image] : drawn)
        if (known == look) return image;
    if (drawn.size() >= 32) drawn.erase(drawn.begin());
    drawn.emplace_back(look, DrawTileFrame(look));
    return drawn.back().second;
}

}  // namespace

namespace CNGridViewPalette {
QColor itemBackgroundColor() { return White(0.0, 0.05); }
QColor itemBackgroundHoverColor() { return White(0.0, 0.3); }
QColor itemBackgroundSelectionColor() { return White(0.0, 0.25); }
QColor itemSelectionRingColor() { return Rgb(0.346, 0.531, 0.792); }
QColor itemTitleColor() { return Rgb(0.196, 0.2, 0.2); }
QColor itemTitleShadowColor() { return White(1.0, 0.8); }
QColor selectionFrameColor() { return QColor(128, 128, 128); }
}  // namespace CNGridViewPalette

namespace {

void DrawTileFrame(QPainter& painter, const TileLook& look) {
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF tile(kTileInset, kTileInset, look.size.width - 2 * kTileInset, look.size.height - 2 * kTileInset);
    QPainterPath path;
    path.addRoundedRect(tile, kTileRadius, kTileRadius);
    painter.fillPath(path, look.hovered ? CNGridViewPalette::itemBackgroundHoverColor()
                                        : CNGridViewPalette::itemBackgroundColor());
    if (look.selected) {
        painter.setPen(QPen(look.ring, look.ringWidth));
        painter.drawPath(path);
    }
}

QImage DrawTileFrame(const TileLook& look) {
    QImage image(QSize(int(std::ceil(look.size.width * look.ratio)), int(std::ceil(look.size.height * look.ratio))),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(look.ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    DrawTileFrame(painter, look);
    return image;
}

}  // namespace

// --- CNGridViewItemLayout ---

CNGridViewItemLayout::CNGridViewItemLayout()
    : backgroundColor(CNGridViewPalette::itemBackgroundColor()),
      selectionRingColor(CNGridViewPalette::itemSelectionRingColor()),
      titleFont(QStringLiteral("Helvetica")),
      titleShadowColor(CNGridViewPalette::itemTitleShadowColor()),
      titleColor(CNGridViewPalette::itemTitleColor()) {
    titleFont.setPixelSize(12);
}

std::shared_ptr<CNGridViewItemLayout> CNGridViewItemLayout::defaultLayout() {
    return std::make_shared<CNGridViewItemLayout>();
}

// --- CNGridViewItemBase ---

CNGridViewItemBase::CNGridViewItemBase(const kit::Rect& frame) : kit::View(frame) {
    // Pointer moves reach the item (and its subviews that track them), which leaves them to the grid's
    // hover: Qt drops a move over a widget that does not track the pointer instead of passing it up.
    setMouseTracking(true);
    NotificationCenter& centre = NotificationCenter::Default();
    centre.AddObserver(this, CNGridViewSelectAllItemsNotification, nullptr, [this](const auto&) { selectAll(); });
    centre.AddObserver(this, CNGridViewDeSelectAllItemsNotification, nullptr, [this](const auto&) { deSelectAll(); });
}

CNGridViewItemBase::~CNGridViewItemBase() { NotificationCenter::Default().RemoveObserver(this); }

void CNGridViewItemBase::prepareForReuse() {
    setIndex(CNNotFound);
    setSelected(false);
    m_selectable = true;
    setHovered(false);
}

void CNGridViewItemBase::setIndex(int64_t index) {
    m_index.store(index);
    setObjectName(index == CNNotFound ? QString() : QStringLiteral("item%1").arg(index));
}

std::string CNGridViewItemBase::reuseIdentifier() const {
    std::lock_guard<std::mutex> lock(m_identifierMutex);
    return m_reuseIdentifier;
}

void CNGridViewItemBase::setReuseIdentifier(const std::string& identifier) {
    std::lock_guard<std::mutex> lock(m_identifierMutex);
    m_reuseIdentifier = identifier;
}

kit::Rect CNGridViewItemBase::frame() const { return m_inGrid ? m_gridFrame : kit::View::frame(); }

void CNGridViewItemBase::setFrame(const kit::Rect& frame) {
    if (auto* grid = m_inGrid ? dynamic_cast<CNGridView*>(parentWidget()) : nullptr) {
        m_gridFrame = frame;
        grid->placeItem(this);
        return;
    }
    kit::View::setFrame(frame);
}

// --- CNGridItemCheckBox ---

void CNGridItemCheckBox::setImage(const kit::Image& image) {
    m_image = image;
    update();
}

void CNGridItemCheckBox::paintEvent(QPaintEvent*) {
    if (m_image.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Scaled on both axes independently to the button.
    m_image.draw(painter, QRectF(rect()));
}

// --- CNGridViewItem ---

CNGridViewItem::CNGridViewItem(const kit::Rect& frame) : CNGridViewItemBase(frame) {
    m_mailbox->m_item = this;
    setUpSubviews();
}

CNGridViewItem::~CNGridViewItem() {
    kit::Scheduler::current().cancelPreviousPerformRequests(this);
    m_mailbox->m_item = nullptr;
}

CNGridViewItem::CNGridViewItem(const std::shared_ptr<CNGridViewItemLayout>&, const std::string& reuseIdentifier)
    : CNGridViewItem() {
    setReuseIdentifier(reuseIdentifier);
}

void CNGridViewItem::setUpSubviews() {
    m_itemButton = new CNGridItemCheckBox(kit::MakeRect(16, 121, 13, 13));
    m_itemButton->setMouseTracking(true);
    m_itemButton->setBordered(false);
    m_itemButton->setFocusPolicy(Qt::NoFocus);
    kit::NameControl(m_itemButton, QStringLiteral("itemButton"), m_itemTitle);
    m_itemButton->setAction([this] { setItemSelectBoxClickAction(); });
    addSubview(m_itemButton);
    m_titleLabel = new kit::Label(kit::MakeRect(30, 120, 120, 25));
    QFont font = m_titleLabel->font();
    font.setPixelSize(11);
    m_titleLabel->setFont(font);
    // Left transparent: a label in the control colour would cut a lighter band out of the tile it
    // stands on, where it is meant to match the grid's background.
    m_titleLabel->setTextAlignment(Qt::AlignLeft);
    m_titleLabel->setTextFormat(Qt::PlainText);
    m_titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    addSubview(m_titleLabel);
    // In the tile's top right corner, clear of the largest image (x 30 to 120, y 20 to 110). Clicks
    // and pointer moves pass through to the item.
    m_deleteImageView = new kit::ImageView(kit::MakeRect(124, 10, 16, 16));
    m_deleteImageView->setObjectName(QStringLiteral("deleteImageView"));
    m_deleteImageView->setImage(kit::Image::named("deletered"));
    m_deleteImageView->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_deleteImageView->setHidden(true);
    addSubview(m_deleteImageView);
    m_useLayout = true;
}

void CNGridViewItem::prepareForReuse() {
    CNGridViewItemBase::prepareForReuse();
    m_picture = {};
    setItemTitle(QString());
    setDeleted(false);
}

void CNGridViewItem::setItemTitle(const QString& title) {
    m_itemTitle = title;
    if (m_itemButton) m_itemButton->setAccessibleName(title);
}

void CNGridViewItem::setHovered(bool hovered) {
    CNGridViewItemBase::setHovered(hovered);
    update();
}

void CNGridViewItem::setSelected(bool selected) {
    CNGridViewItemBase::setSelected(selected);
    update();
}

void CNGridViewItem::setItemImage(const QImage& image) {
    // Every item a scroll brings in gets the same placeholder: it is scaled once, not once per item.
    static CNGridViewItemPicture last;
    const qreal scale = m_mailbox->m_scale.load();
    const bool same = !image.isNull() && last.source.cacheKey() == image.cacheKey() &&
                      last.drawn.devicePixelRatio() == scale;
    if (!same) last = CNGridViewItemPicture::of(image, scale);
    setItemPicture(last);
}

void CNGridViewItem::setItemPicture(const CNGridViewItemPicture& picture) {
    const QRect changed = m_picture.rect().united(picture.rect());
    m_picture = picture;
    // The frame, title and check box stay as they are: only the picture's part is redrawn.
    update(changed);
}

void CNGridViewItem::setItemSelectBoxClickAction() {
    IUIController* controller = GetUIController();
    if (controller && controller->IsScanRunning() && !controller->IsPause()) return;
    const OpNodeData* node = this->node();
    const int state = node ? node->state() : 0;
    // The image shows the state the click is about to produce.
    m_itemButton->setImage(state > 0 ? kit::Image::named("checkbox_no") : kit::Image::named("checkbox_yes"));
    if (m_delegate) m_delegate->doSelectItem(index());
}

CNGridViewItemMailbox::CNGridViewItemMailbox() : m_mainThread(kit::Application::shared().mainThreadQueue().sender()) {}

void CNGridViewItemMailbox::updateImageViewWithImage(const QImage& image, const OpNodeData* node) {
    if (m_node.load() != node) return;
    // From the loader's thread onto the main thread; there, after a short pause, the image is applied
    // if the item still exists and still shows the same node.
    // The scaling is done here, on the loader's thread: the main thread only copies the result.
    CNGridViewItemPicture picture = CNGridViewItemPicture::of(image, m_scale.load());
    if (picture.source.isNull()) return;
    m_mainThread.post([box = shared_from_this(), picture = std::move(picture), node] {
        if (!box->m_item || box->m_node.load() != node) return;
        kit::Scheduler::current().performAfterDelay(box->m_item, kImageDelay, [box, picture, node] {
            if (box->m_item && box->m_node.load() == node) box->m_item->refImageWithPicture(picture);
        });
    });
}

void CNGridViewItem::refImageWithImage(const QImage& image) {
    if (image.width() <= 0 || image.height() <= 0) return;
    setItemImage(image);
}

void CNGridViewItem::refImageWithPicture(const CNGridViewItemPicture& picture) {
    if (picture.source.width() <= 0 || picture.source.height() <= 0) return;
    setItemPicture(picture);
}

CNGridViewItemPicture CNGridViewItemPicture::of(const QImage& image, qreal scale) {
    if (image.width() <= 0 || image.height() <= 0 || !(scale > 0)) return {};
    const kit::Rect r = CNGridViewItem::imageRectForSize(kit::MakeSize(image.width(), image.height()));
    const QRectF target(r.x(), r.y(), r.width(), r.height());
    const QRect covered = target.toAlignedRect();
    CNGridViewItemPicture picture;
    picture.source = image;
    picture.origin = covered.topLeft();
    picture.drawn = QImage(QSize(int(std::ceil(covered.width() * scale)), int(std::ceil(covered.height() * scale))),
                           QImage::Format_ARGB32_Premultiplied);
    picture.drawn.setDevicePixelRatio(scale);
    picture.drawn.fill(Qt::transparent);
    // Drawn as the tile drew the image itself, at the same fraction of a pixel, onto transparency:
    // the copy laid over the tile gives the pixels the direct drawing gave.
    QPainter painter(&picture.drawn);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target.translated(-covered.topLeft()), image);
    return picture;
}

QRect CNGridViewItemPicture::rect() const {
    if (drawn.isNull()) return {};
    const qreal scale = drawn.devicePixelRatio();
    return QRect(origin, QSize(int(std::ceil(drawn.width() / scale)), int(std::ceil(drawn.height() / scale))));
}

kit::Rect CNGridViewItem::imageRectForSize(kit::Size size, kit::Size bounds) {
    // Scaled down as a whole to fit the largest image size: a side capped alone would squeeze it.
    double width = size.width, height = size.height;
    if (width > kLargestImageSide && width >= height) {
        height = height * kLargestImageSide / width;
        width = kLargestImageSide;
    } else if (height > kLargestImageSide) {
        width = width * kLargestImageSide / height;
        height = kLargestImageSide;
    }
    const double tileWidth = bounds.width - 2 * kTileInset;
    const double tileHeight = bounds.height - 2 * kTileInset;
    return kit::MakeRect((tileWidth - width) / 2 + kTileInset, (tileHeight - height) / 2 - kTileInset, width, height);
}

namespace {

// The painter's scale from points to pixels when it only scales and moves by whole pixels; 0 otherwise
// (a copy of a picture made ahead would then land between pixels).
qreal WholePixelScale(const QPainter& painter) {
    const QTransform t = painter.deviceTransform();
    if (t.type() > QTransform::TxScale || t.m11() != t.m22() || !(t.m11() > 0)) return 0;
    if (t.dx() != std::floor(t.dx()) || t.dy() != std::floor(t.dy())) return 0;
    return t.m11();
}

}  // namespace

void CNGridViewItem::drawRect(QPainter& painter, const kit::Rect&) {
    const kit::Rect b = bounds();
    const qreal scale = WholePixelScale(painter);
    const qreal ratio = scale > 0 ? scale : painter.device()->devicePixelRatioF();
    // Pictures handed over later are made for the ratio the item is drawn at.
    m_mailbox->m_scale.store(ratio);
    // Without a layout of its own the item rings with the default layout's colour and width.
    const std::shared_ptr<CNGridViewItemLayout> layout =
        !selected() ? nullptr : m_currentLayout ? m_currentLayout : CNGridViewItemLayout::defaultLayout();
    const TileLook look{b.size, ratio, hovered(), selected(), layout ? layout->selectionRingColor : QColor(),
                        layout ? layout->selectionRingLineWidth : 0.0};
    if (scale > 0) {
        painter.drawImage(QPointF(0, 0), TileFrame(look));
    } else {
        DrawTileFrame(painter, look);
    }
    if (m_picture.source.isNull()) return;
    if (scale > 0 && m_picture.drawn.devicePixelRatio() == scale && b.size == defaultItemSize()) {
        painter.drawImage(QPointF(m_picture.origin), m_picture.drawn);
        return;
    }
    // Another pixel ratio or tile size than the picture was made for, or between pixels: drawn scaled.
    const kit::Rect r = imageRectForSize(kit::MakeSize(m_picture.source.width(), m_picture.source.height()), b.size);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(r.x(), r.y(), r.width(), r.height()), m_picture.source);
}
