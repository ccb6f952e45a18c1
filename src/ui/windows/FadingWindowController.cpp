/*
 * Shared base for the small modal windows. setUpBar makes the controller the window's delegate and
 * wires the bar's close button, and runModal fades the window in and runs it modal. Both close
 * paths stop the modal run and then call windowDidClose.
 */
#include "ui/windows/FadingWindowController.h"

#include "ui/controls/TCImageWindow.h"
#include "ui/controls/TCWindowButton.h"
#include "ui/kit/Application.h"
#include "ui/kit/Localized.h"

namespace windows {

FadingWindowController::~FadingWindowController() {
    // Only a loaded window is touched, so destruction never makes one. Clearing the delegate keeps
    // later close requests from reaching this object.
    if (isWindowLoaded()) window()->setDelegate(nullptr);
}

TCImageWindow* FadingWindowController::imageWindow() {
    return dynamic_cast<TCImageWindow*>(window());
}

int FadingWindowController::runModal() {
    kit::Window* shown = window();
    // With no window, nothing is shown and the run is reported as aborted.
    if (!shown) return kit::kModalResponseAbort;
    shown->center();
    shown->fadeIn();
    return kit::Application::shared().runModalForWindow(shown);
}

void FadingWindowController::closeWindow() {
    endModalAndClose();
}

bool FadingWindowController::windowShouldClose(kit::Window* window) {
    window->fadeOut([this] {
        kit::Application::shared().stopModalForWidget(this->window(), kit::kModalResponseStop);
        windowDidClose();
    });
    // Returning false keeps the window open during the fade; the fade's callback ends the run.
    return false;
}

void FadingWindowController::endModalAndClose() {
    kit::Window* shown = window();
    if (!shown) return;
    // The run is stopped before the window closes, and windowDidClose then runs just as after a
    // faded close.
    kit::Application::shared().stopModalForWidget(shown, kit::kModalResponseStop);
    shown->close();
    windowDidClose();
}

void FadingWindowController::setUpBar(const kit::Rect& frame, int pixelSize) {
    TCImageWindow* bar = imageWindow();
    if (!bar) return;
    bar->setDelegate(this);
    // The label is made only once; later calls keep the existing one.
    if (!titleLabel) {
        titleLabel = new kit::Label(frame, kit::localizedString("WINDOW_TOP_TITLE"));
        QFont font(QStringLiteral("Helvetica Neue Light"));
        font.setPixelSize(pixelSize);
        titleLabel->setFont(font);
        // Centred in the bar's height, level with the window buttons.
        titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        bar->titleBarView()->addSubview(titleLabel);
    }
    if (TCWindowButton* close = bar->standardWindowButton(TCImageWindow::kCloseButton))
        close->setAction([this] { closeWindow(); });
}

}  // namespace windows
