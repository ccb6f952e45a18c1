/*
 * Builds and runs the file preview window. A nib builder, registered once, makes a TCImageWindow
 * holding an inset image view. windowDidLoad then sizes the bar, adds the title label, wires the
 * close button and, on the first load only, sets the outline and installs the key filter. A name
 * or picture set before loading is stored and applied at load; after that, the setters update the
 * outlets directly. Closing marks the window closed, ends any modal session for it and closes it.
 */
#include "ui/browser/SpacePreviewWindow.h"

#include <QFont>
#include <QKeyEvent>
#include <functional>

#include "ui/controls/TCImageWindow.h"
#include "ui/controls/TCWindowButton.h"
#include "ui/controls/WQTitlebarView.h"
#include "ui/kit/Application.h"
#include "ui/kit/ControlNames.h"
#include "ui/kit/Localized.h"

using kit::MakeRect;

namespace {

// Closes the preview on Space or Escape pressed in it (unmodified); everything else goes on.
class PreviewKeys : public QObject {
public:
    PreviewKeys(QObject* parent, std::function<void()> close) : QObject(parent), m_close(std::move(close)) {}

protected:
    // Only key presses are looked at; every other event goes to QObject's own filter.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
        const auto* key = static_cast<QKeyEvent*>(event);
        // A modified Space or Escape, or any other key, returns false so the window still receives
        // it; only the bare keys are eaten.
        if ((key->key() != Qt::Key_Space && key->key() != Qt::Key_Escape) || key->modifiers() != Qt::NoModifier)
            return false;
        m_close();
        return true;
    }

private:
    std::function<void()> m_close;
};

// The owner must be a SpacePreviewWindow, since dynamic_cast on a reference throws otherwise. The
// area below the bar is 440 - 20 = 420 high, so the image view is 500 x 400 at (10, 10), a
// 10-point margin on each side.
void BuildPreviewWindow(kit::NibOwner& owner) {
    auto& c = dynamic_cast<SpacePreviewWindow&>(owner);
    auto* window = new TCImageWindow(kit::MakeSize(SpacePreviewWindow::kWidth, SpacePreviewWindow::kHeight));
    window->setBackgroundColor(QColor(Qt::white));
    const double contentHeight = SpacePreviewWindow::kHeight - SpacePreviewWindow::kBarHeight;
    c.imageView = new kit::ImageView(MakeRect(10, 10, SpacePreviewWindow::kWidth - 20, contentHeight - 20));
    c.imageView->setAutoresizingMask(18);
    kit::NameControl(c.imageView, QStringLiteral("imageView"), SpacePreviewWindow::ImageTitle(c.strName()));
    c.setWindow(window);
    window->contentView()->addSubview(c.imageView);
}

}  // namespace

void SpacePreviewWindow::RegisterNib() {
    // The check lets every new preview call this without registering the builder twice.
    if (!kit::IsNibRegistered(kNibName)) kit::RegisterNib(kNibName, BuildPreviewWindow);
}

SpacePreviewWindow::SpacePreviewWindow() : kit::WindowController(kNibName) { RegisterNib(); }

void SpacePreviewWindow::setStrName(const QString& name) {
    m_strName = name;
    // Before the window loads, the outlets are null; the name is only stored and windowDidLoad
    // applies it.
    if (titleLabel) titleLabel->setStringValue(name);
    if (imageView) imageView->setAccessibleName(ImageTitle(name));
}

QString SpacePreviewWindow::ImageTitle(const QString& name) {
    return name.isEmpty() ? kit::localizedString("PREVIEW_IMAGE") : kit::localizedFormat("PREVIEW_IMAGE_OF", name);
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
    // The label is made once, so a window that loads again reuses it rather than stacking a second
    // one on the bar.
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
    // Reset so that a window loaded again no longer answers isClosed.
    m_bClose = false;
    if (TCWindowButton* close = bar->standardWindowButton(TCImageWindow::kCloseButton))
        close->setAction([this] { closeWindow(); });
    // A second load would otherwise add another filter, and one key press would call closeWindow
    // once per filter.
    if (!m_outlined) {
        m_outlined = true;
        bar->setOutlineColor(SpacePreviewWindow::kOutlineColor);
        bar->installEventFilter(new PreviewKeys(bar, [this] { closeWindow(); }));
    }
    // The window shows as it loads.
    bar->makeKeyAndOrderFront();
}

void SpacePreviewWindow::closeWindow() {
    m_bClose = true;
    kit::Window* shown = window();
    if (!shown) return;
    // Any modal session running for this window is ended with a stop response before the window
    // closes.
    kit::Application::shared().stopModalForWidget(shown, kit::kModalResponseStop);
    shown->close();
}
