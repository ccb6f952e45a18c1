#include "ui/browser/SpacePreviewWindow.h"

#include <QFont>

#include "ui/controls/TCImageWindow.h"
#include "ui/controls/TCWindowButton.h"
#include "ui/controls/WQTitlebarView.h"
#include "ui/kit/Application.h"

using kit::MakeRect;

namespace {

void BuildPreviewWindow(kit::NibOwner& owner) {
    auto& c = dynamic_cast<SpacePreviewWindow&>(owner);
    auto* window = new TCImageWindow(kit::MakeSize(SpacePreviewWindow::kWidth, SpacePreviewWindow::kHeight));
    window->setBackgroundColor(QColor(Qt::white));
    const double contentHeight = SpacePreviewWindow::kHeight - SpacePreviewWindow::kBarHeight;
    c.imageView = new kit::ImageView(MakeRect(10, 10, SpacePreviewWindow::kWidth - 20, contentHeight - 20));
    c.imageView->setAutoresizingMask(18);
    c.setWindow(window);
    window->contentView()->addSubview(c.imageView);
}

}  // namespace

void SpacePreviewWindow::RegisterNib() {
    if (!kit::IsNibRegistered(kNibName)) kit::RegisterNib(kNibName, BuildPreviewWindow);
}

SpacePreviewWindow::SpacePreviewWindow() : kit::WindowController(kNibName) { RegisterNib(); }

void SpacePreviewWindow::setStrName(const QString& name) {
    m_strName = name;
    if (titleLabel) titleLabel->setStringValue(name);
}

void SpacePreviewWindow::setShowImage(const QPixmap& image) {
    m_showImage = image;
    if (imageView) imageView->setImage(image);
}

void SpacePreviewWindow::windowDidLoad() {
    auto* bar = dynamic_cast<TCImageWindow*>(window());
    if (!bar) return;
    bar->setTitleBarHeight(kBarHeight);
    bar->setTrafficLightButtonsLeftMargin(kButtonsLeftMargin);
    bar->layoutTrafficLightsAndContent();
    if (!titleLabel) {
        titleLabel = new kit::Label(MakeRect(70, 2, 410, 16));
        QFont font(QStringLiteral("Helvetica Light"));
        font.setPixelSize(12);
        titleLabel->setFont(font);
        titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        bar->titleBarView()->addSubview(titleLabel);
    }
    titleLabel->setStringValue(m_strName);
    imageView->setImage(m_showImage);
    m_bClose = false;
    if (TCWindowButton* close = bar->standardWindowButton(TCImageWindow::kCloseButton))
        close->setAction([this] { closeWindow(); });
    // The window shows as it loads.
    bar->makeKeyAndOrderFront();
}

void SpacePreviewWindow::closeWindow() {
    m_bClose = true;
    kit::Window* shown = window();
    if (!shown) return;
    kit::Application::shared().stopModalForWidget(shown, kit::kModalResponseStop);
    shown->close();
}
