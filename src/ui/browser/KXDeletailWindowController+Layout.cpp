// The result window's title bar and control bar: the title and About button in the drawn title bar,
// the control bar with home, export, progress and the scan controls (built once, however often it is
// asked for), the search field's place, and the rules that run on every resize.
#include <QFont>

#include "platform/foundation/UserDefaults.h"
#include "ui/browser/KXDeletailWindowController.h"
#include "ui/browser/ExportFlow.h"
#include "ui/browser/KXNoValueNoteView.h"
#include "ui/browser/ResultFileList.h"
#include "ui/browser/SearchFlow.h"
#include "ui/controls/KXProgressView.h"
#include "ui/controls/MAAttachedWindow.h"
#include "ui/controls/TCImageButton.h"
#include "ui/controls/TCImageWindow.h"
#include "ui/kit/Localized.h"
#include "ui/kit/Menu.h"
#include "ui/kit/SearchField.h"
#include "ui/kit/SegmentedControl.h"
#include "ui/kit/ScrollView.h"
#include "ui/kit/OutlineView.h"
#include "ui/kit/TextField.h"
#include "ui/shell/KXAboutWindowController.h"

using kit::MakeRect;

namespace {

// Autoresizing masks of the bar: keep the distance to the right edge, stretch the width.
constexpr int kMaskRight = 1;
constexpr int kMaskWidth = 2;
constexpr int kMaskSearch = 13;

TCImageButton* MakeImageButton(kit::View* parent, const kit::Rect& frame, const char* family, const QString& tip,
                               std::function<void()> action) {
    auto* button = new TCImageButton(frame);
    // The family's four state images ("<family>_normal"...), listed in the image-family table.
    const QString name = QString::fromLatin1(family);
    const QString normal = name + "_normal", press = name + "_press", hover = name + "_hover",
                  disabled = name + "_disable";
    button->setImageFromFileNormalName(normal, press, hover, disabled);
    if (!tip.isEmpty()) button->setToolTip(tip);
    button->setAction(std::move(action));
    parent->addSubview(button);
    return button;
}

kit::Label* MakeBarLabel(kit::View* parent, const kit::Rect& frame, const char* family, double size, int mask) {
    auto* label = new kit::Label(frame);
    label->setTextAlignment(Qt::AlignLeft);
    label->setTextColor(Qt::black);
    QFont font(QString::fromLatin1(family));
    // Where the thin face is missing, Helvetica's metric twin stands in, as in the rest of the window
    // (the common fallback is far wider and cut the count of selected files).
    font.setFamilies({QString::fromLatin1(family), QStringLiteral("Nimbus Sans")});
    font.setPixelSize(int(size));
    label->setFont(font);
    label->setAutoresizingMask(mask);
    parent->addSubview(label);
    return label;
}

// A label of the control bar under a button of the given frame.
kit::Label* MakeButtonLabel(kit::View* parent, const kit::Rect& button, const QString& text) {
    // Under the button, centred on it, across its width and a little beyond.
    auto* label = new kit::Label(MakeRect(button.origin.x - 10, button.origin.y - 14, button.size.width + 20, 14), text);
    label->setTextAlignment(Qt::AlignHCenter);
    label->setTextColor(QColor(90, 90, 90));
    QFont font(QStringLiteral("Helvetica"));
    font.setFamilies({QStringLiteral("Helvetica"), QStringLiteral("Nimbus Sans")});
    font.setPixelSize(11);
    label->setFont(font);
    parent->addSubview(label);
    return label;
}

}  // namespace

void KXDeletailWindowController::buildDetailViewWindowTitleBar() {
    auto* bar = dynamic_cast<TCImageWindow*>(window());
    if (bar) {
        bar->setTitleBarHeight(kBarHeight);
        bar->setTrafficLightButtonsLeftMargin(8);
        bar->setTopButtonMoveUp(0);
        if (!titleLabel && bar->titleBarView()) {
            titleLabel = new kit::Label(MakeRect(80, 7, 300, 25), kit::localizedString("WINDOW_TOP_TITLE"));
            titleLabel->setTextAlignment(Qt::AlignLeft);
            QFont font(QStringLiteral("Helvetica Neue Light"));
            font.setPixelSize(14);
            titleLabel->setFont(font);
            bar->titleBarView()->addSubview(titleLabel);
        }
        bar->setShowsTitle(true);
    }
    // The window's own flows, unless a caller put others in their place.
    if (!m_backHome) m_backHome = [this](int flag) { doBackHomeAction(flag); };
    if (!m_saveScanResult) m_saveScanResult = [this] { return m_exportFlow->SaveScanResult(); };
    if (!m_export) m_export = [this] { m_exportFlow->exportButtonAction(); };

    if (!homeButton) {
        homeButton = MakeImageButton(blowView, MakeRect(20, 15, 60, 60), "icon_home", QStringLiteral("Back home"),
                                     [this] { backButtonAction(); });
        homeButton->setEnabled(false);
        homeLabel = MakeButtonLabel(blowView, homeButton->frame(), kit::localizedString("DYD_FOUR_HOME_LABEL"));
    }
    if (!progressView) {
        progressView = new KXProgressView(MakeRect(0, 86, blowView->frame().size.width, 4));
        progressView->setAutoresizingMask(kMaskWidth);
        blowView->addSubview(progressView);
        progressView->changeProgressValue(0);
    }
    createExportButton(true);
    if (!abox) {
        mainBox = new kit::View(MakeRect(175, 0, 720, 90));
        mainBox->setAutoresizingMask(kMaskWidth);
        blowView->addSubview(mainBox);
        abox = new kit::View(MakeRect(0, 0, 720, 90));
        abox->setAutoresizingMask(kMaskWidth);
        mainBox->addSubview(abox);
        pauseButton = MakeImageButton(abox, MakeRect(322, 32, 18, 18), "pause", QStringLiteral("Pause"),
                                      [this] { pauseButtonClick(); });
        pauseButton->setAutoresizingMask(kMaskRight);
        pauseButton->setEnabled(false);
        continueButton = MakeImageButton(abox, MakeRect(322, 32, 18, 18), "play", QStringLiteral("Continue"),
                                         [this] { pauseButtonClick(); });
        continueButton->setAutoresizingMask(kMaskRight);
        continueButton->setHidden(true);
        stopButton = MakeImageButton(abox, MakeRect(352, 32, 18, 18), "stop", QStringLiteral("Stop"),
                                     [this] { stopButtonClick(); });
        stopButton->setAutoresizingMask(kMaskRight);
        stopButton->setEnabled(false);
        selectFilesLabel = MakeBarLabel(abox, MakeRect(0, 32, 300, 22), "Helvetica Neue Thin", 16, kMaskWidth);
        selectFilesLabel->setStringValue(kit::localizedFormat("You have selected %@ in %d file(s).", result_list::SizeText(0), 0));
        selectFilesLabel->setHidden(true);
        // The recovery button's action belongs to the recovery part.
        recoveryButton = MakeImageButton(abox, MakeRect(386, 22, 138, 41), "btn_recover", QString(), {});
        recoveryButton->setAutoresizingMask(kMaskRight);
        recoveryButton->setEnabled(false);
        if (!deepScanButton) {
            deepScanButton = MakeImageButton(abox, MakeRect(534, 22, 166, 41), "btn_ds", QStringLiteral("deep scan"),
                                             [this] { deepSrcanButtonAction(); });
            deepScanButton->setAutoresizingMask(kMaskRight);
            deepScanButton->setEnabled(false);
        }
        findFilesLabel = MakeBarLabel(abox, MakeRect(0, 43, 300, 17), "Helvetica Light", 13, 0);
        remainTimeLabel = MakeBarLabel(abox, MakeRect(0, 23, 300, 17), "Helvetica Light", 13, 0);
        deepScanLabel = new kit::Label(MakeRect(0, 0, 0, 0));
        deepScanLabel->setHidden(true);
        abox->addSubview(deepScanLabel);
    }
    setupSearchField();
    findFilesLabel->setStringValue(QStringLiteral("Please wait..."));
    remainTimeLabel->setStringValue(QStringLiteral("Prepare to scan your drive"));
    progressView->changeProgressValue(0);
    buildTileBarView();
}

void KXDeletailWindowController::createExportButton(bool flag) {
    if (m_state.isImport) {
        // A loaded result cannot be exported again, nor scanned deeply.
        if (exportButton) exportButton->setHidden(true);
        if (exportLabel) exportLabel->setHidden(true);
        if (deepScanButton) deepScanButton->setHidden(true);
        return;
    }
    if (!exportButton && blowView) {
        auto* button = new TCImageButton(MakeRect(80, 15, 60, 60));
        button->setImageFromFileNormalName("icon_export_normal", "icon_export_press", "icon_export_hover",
                                           "icon_export_disable");
        button->setToolTip(kit::localizedString("DYD_FOUR_SAVE_BUTTON_TIP"));
        button->setAction([this] { runExport(); });
        button->setEnabled(false);
        blowView->addSubview(button);
        exportButton = button;
        exportLabel = MakeButtonLabel(blowView, button->frame(), kit::localizedString("DYD_FOUR_EXPORT_LABEL"));
    }
    if (flag && exportButton) {
        exportButton->setHidden(false);
        exportLabel->setHidden(false);
    }
}


void KXDeletailWindowController::setupSearchField() {
    if (search->autoresizingMask() != kMaskSearch && segment) {
        // Once: the field keeps the middle of the growth between its margins, so it stands left of the
        // view switch (which keeps its right margin) and the two never meet when the window widens.
        kit::Rect frame = search->frame();
        frame.origin.x = segment->frame().origin.x - 10 - frame.size.width;
        search->setFrame(frame);
    }
    search->setAutoresizingMask(kMaskSearch);
    m_search->setUp(search);
}

void KXDeletailWindowController::buildTileBarView() {
    auto* bar = dynamic_cast<TCImageWindow*>(window());
    if (aboutButton || !bar || !bar->titleBarView()) return;
    auto* about = new TCImageButton(MakeRect(860, 10, 16, 16));
    about->setImageFromFileNormalName("icon_infor", "icon_infor_hover", "icon_infor_hover", "icon_infor");
    about->setAutoresizingMask(kMaskRight);
    about->setToolTip(QStringLiteral("About us"));
    about->setAction([] {
        shell::KXAboutWindowController dialog;
        dialog.runModal();
    });
    bar->titleBarView()->addSubview(about);
    aboutButton = about;
}

void KXDeletailWindowController::windowDidResize(kit::Window*) {
    if (!isWindowLoaded() || !splistLeftView) return;
    auto* bar = dynamic_cast<TCImageWindow*>(window());
    if (titleImage && bar && bar->titleBarView())
        titleImage->setFrame(MakeRect(bar->titleBarView()->frame().size.width / 2 - 128, 81, 15, 15));
    if (progressView) {
        double percent = 0;
        u64 count = 0;
        if (IUIController* ui = controller()) ui->GetScanProgress(&percent, &count);
        progressView->changeProgressValue(float(percent < 1.0 ? 1.0 : percent));
    }
    // The tree pane stays between its limits.
    const kit::Rect pane = splistLeftView->frame();
    if (pane.size.width < kTreePaneMin || pane.size.width > kTreePaneMax) {
        const double width = pane.size.width < kTreePaneMin ? kTreePaneMin : kTreePaneMax;
        splistLeftView->setFrame(MakeRect(0, 0, width, pane.size.height));
        const int total = splistView->width() - splistView->handleWidth();
        splistView->setSizes({int(width), total - int(width)});
    }
    splistView->update();
    changeNoValueNodeViewFrame();
    // The hint follows the window: made anew at its point of the moved window.
    if (m_attachedWindow && !m_isClodePopView) {
        takeDownHint(true);
        attachHint();
    }
}
