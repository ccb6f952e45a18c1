#include "ui/shell/KXRootWindowController.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "bridge/UIController/IUIController.h"
#include "bridge/Utilities/UINotifications.h"
#include "engine/Common/CatchExeception.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/controls/MainMenuButton.h"
#include "ui/controls/TCImageButton.h"
#include "ui/controls/TCImageWindow.h"
#include "ui/controls/TCWindowButton.h"
#include "ui/kit/Application.h"
#include "ui/kit/ControlNames.h"
#include "ui/kit/Localized.h"
#include "ui/kit/Modal.h"
#include "ui/kit/Scheduler.h"
#include "ui/shell/APFSScanWindowController.h"
#include "ui/shell/SecondStart.h"
#include "ui/windows/KXAboutWindowController.h"
#include "ui/windows/KXDeepScanViewController.h"
#include "ui/windows/KXProgressWindow.h"
#include "ui/windows/Settings.h"

using brelvox::foundation::NotificationCenter;
using kit::MakeRect;

namespace shell {

namespace {

namespace layout = main_layout;

void BuildMainWindow(kit::NibOwner& owner) {
    auto& controller = dynamic_cast<KXRootWindowController&>(owner);
    auto* window = new TCImageWindow(kit::MakeSize(layout::kWidth, layout::kPageHeight + layout::kBarHeight));
    window->setBackgroundColor(QColor(Qt::white));

    // The page buttons of the bar: back (or continue, after Back) and continue (or scan); they keep their
    // distance from the bar's right edge when the window grows.
    auto makeButton = [&](const kit::Rect& frame, const char* name, const QString& title) {
        auto* button = new TCImageButton(frame);
        kit::NameControl(button, QString::fromLatin1(name), title);
        button->setHidden(true);
        button->setAutoresizingMask(kit::kViewMinXMargin);
        return button;
    };
    auto makeLabel = [](const kit::Rect& frame) {
        auto* label = new kit::Label(frame);
        label->setHidden(true);
        label->setTextColor(QColor(126, 143, 164));
        label->setAutoresizingMask(kit::kViewMinXMargin);
        return label;
    };
    controller.backHomeButton =
        makeButton(MakeRect(610, 12, 26, 26), "backHomeButton", kit::localizedString("COMM_BACK_BUTTON"));
    controller.backLabel = makeLabel(MakeRect(640, 15, 70, 20));
    controller.continueButton =
        makeButton(MakeRect(716, 12, 26, 26), "continueButton", kit::localizedString("DYD_THREE_SCAN_BUTTON"));
    controller.continueLabel = makeLabel(MakeRect(746, 15, 70, 20));
    // Zoomed it grows (the pages stay in the middle); it never shrinks below its pages.
    window->setMinimumSize(window->size());
    controller.setWindow(window);
}

// A bar button's label, which is also what the button is called.
void SetBarTitle(TCImageButton* button, kit::Label* label, const QString& title) {
    label->setStringValue(title);
    button->setAccessibleName(title);
}

bool IsImageExtension(const QString& extension) {
    static const QStringList kImages = {"dmg", "img", "raw", "dd"};
    return kImages.contains(extension.toLower());
}

}  // namespace

KXRootWindowController::KXRootWindowController() : kit::WindowController(kMainNibName) {}

KXRootWindowController::~KXRootWindowController() {
    NotificationCenter::Default().RemoveObserver(this);
    kit::Scheduler::current().cancelPreviousPerformRequests(this);
    if (isWindowLoaded()) window()->setDelegate(nullptr);
}

void KXRootWindowController::RegisterNib() {
    if (!kit::IsNibRegistered(kMainNibName)) kit::RegisterNib(kMainNibName, BuildMainWindow);
    KXSelectTypeViewController::RegisterNib();
    KXSelectDiskViewController::RegisterNib();
    APFSScanWindowController::RegisterNib();
    windows::KXProgressWindow::RegisterNib();
    windows::KXAboutWindowController::RegisterNib();
    windows::KXDeepScanViewController::RegisterNib();
}

TCImageWindow* KXRootWindowController::imageWindow() {
    return dynamic_cast<TCImageWindow*>(window());
}

void KXRootWindowController::showWindow() {
    kit::Window* shown = window();
    if (!shown) return;
    if (!shown->isVisible()) shown->fadeIn();
    shown->makeKeyAndOrderFront();
}

void KXRootWindowController::windowDidLoad() {
    IUIController* controller = GetUIController();
    // Another copy of the program runs: this one hands it the saved result it was started with (the
    // running one offers to load it, or says that this start was refused) and leaves before anything
    // is shown.
    if (controller && controller->IsAppRunning()) {
        namespace defaults_key = brelvox::foundation::defaults_key;
        const std::string savedResult = windows::Settings::Defaults().GetString(defaults_key::kRsfPath).value_or("");
        if (!HandOverSecondStart(SecondStartChannel(), savedResult))
            CatchExeception::Instance()->WriteLog("the running program did not take this second start\n");
        std::exit(0);
    }
    if (controller) controller->initFileType();
    observeShowDetailWindow();
    selectScanType = 1;

    TCImageWindow* bar = imageWindow();
    bar->setDelegate(this);
    bar->setTitleBarHeight(layout::kBarHeight);
    bar->setTrafficLightButtonsLeftMargin(8);
    bar->setTopButtonMoveUp(5);
    bar->layoutTrafficLightsAndContent();
    if (!titleLabel) {
        titleLabel = new kit::Label(MakeRect(80, 18, 300, 25), kit::localizedString("WINDOW_TOP_TITLE"));
        QFont font(QStringLiteral("Helvetica Neue Light"));
        font.setPixelSize(14);
        titleLabel->setFont(font);
        titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        bar->titleBarView()->addSubview(titleLabel);
    }
    for (QWidget* view : std::initializer_list<QWidget*>{backHomeButton, backLabel, continueButton, continueLabel})
        bar->titleBarView()->addSubview(view);
    continueButton->setAction([this] { selectTypesContinouButtonClick(); });
    bar->center();
    buildTileBarView();
    buildFristPageView();
    if (TCWindowButton* close = bar->standardWindowButton(TCImageWindow::kCloseButton))
        close->setAction([this] { closeWindow(); });
    if (controller) controller->ReleaseDataRecovery();
}

void KXRootWindowController::observeShowDetailWindow() {
    NotificationCenter::Default().AddObserver(this, ui_notification::kShowDetailWindow, nullptr,
                                              [this](const auto&) { showDetailWindow(); });
}

void KXRootWindowController::buildTileBarView() {
    TCImageWindow* bar = imageWindow();
    bar->setShowsTitle(false);
    if (!importButton) {
        importButton = new TCImageButton(MakeRect(828, 20, 16, 16));
        kit::NameControl(importButton, QStringLiteral("importButton"),
                         kit::localizedString("DYD_TWO_IMPORT_BUTTON_TIP"));
        importButton->setImageFromFileNormalName("icon_import", "icon_import_hover", "icon_import_hover",
                                                 "icon_import");
        importButton->setToolTip(kit::localizedString("DYD_TWO_IMPORT_BUTTON_TIP"));
        importButton->setAction([this] { importButtonAction(); });
        bar->titleBarView()->addSubview(importButton);
    }
    if (!aboutButton) {
        aboutButton = new TCImageButton(MakeRect(860, 20, 16, 16));
        kit::NameControl(aboutButton, QStringLiteral("aboutButton"),
                         kit::localizedFormat("MENU_ABOUT_NAME", kit::localizedString("WINDOW_TOP_TITLE")));
        aboutButton->setImageFromFileNormalName("icon_infor", "icon_infor_hover", "icon_infor_hover", "icon_infor");
        aboutButton->setToolTip(QStringLiteral("About us"));
        aboutButton->setAction([this] { aboutAction(); });
        bar->titleBarView()->addSubview(aboutButton);
    }
    if (!menuButton) {
        menuButton = MakeMainMenuButton(MakeRect(892, 20, 16, 16));
        bar->titleBarView()->addSubview(menuButton);
    }
    for (TCImageButton* button : {importButton, aboutButton, menuButton})
        button->setAutoresizingMask(kit::kViewMinXMargin);
}

void KXRootWindowController::buildFristPageView() {
    imageWindow()->setTitleBarHeight(layout::kBarHeight);
    m_selectTypeVC = std::make_unique<KXSelectTypeViewController>();
    m_selectTypeVC->setDelegate(this);
    kit::View* page = m_selectTypeVC->view();
    page->setFrameOrigin(pageOrigin(0));
    window()->contentView()->addSubview(page);
    m_selectTypeVC->setSelectAllCount(0);
    m_selectTypeVC->allTypesButtonClick();
    m_whichPage = 2;
    // Return: Next on the file-type page, Scan on the device page.
    window()->setDefaultButton(m_selectTypeVC->nextButton);
    backHomeButton->setIsFocus(false);
}

void KXRootWindowController::nextButtonActionWithAllTypeArr(QStringList* types) {
    m_allTypeArr = types;
    m_selectValues = 0;
    if (types)
        for (const QString& bit : *types) m_selectValues |= bit.toUInt();
    selectTypesContinouButtonClick();
}

void KXRootWindowController::selectTypesContinouButtonClick() {
    if (m_whichPage == 2) {
        continueButton->setButtonEnabled(false);
        backHomeButton->setButtonEnabled(false);
        getDiskData();
        return;
    }
    // Nothing chosen: the scan button is off and the page says that nothing was found.
    if (!m_selectVolumeData) return;
    if (m_selectVolumeData->beCanOpen()) {
        startScan();
        return;
    }
    APFSScanWindowController notice;
    notice.runModal();
}

void KXRootWindowController::getDiskData() {
    auto& centre = NotificationCenter::Default();
    centre.RemoveObserver(this);
    // Observed before asking: an enumeration already done may answer at once.
    centre.AddObserver(this, ui_notification::kInitFinished, nullptr, [this](const auto&) { InitFinished(); });
    if (IUIController* controller = GetUIController()) controller->NotifiyDeviceInfoAfterInit(ui_notification::kInitFinished);
}

void KXRootWindowController::InitFinished() {
    DiskVolumeNodeData::Rows rows;
    if (IUIController* controller = GetUIController()) controller->GetDeviceInfoToArray(&rows);

    // The device page always shows, even for one volume that fills its disk: only there can a disk
    // image be opened instead, and only there does a row the program may not read leave a way on
    // (another row, an image, Back) after the permission notice.
    DiskVolumeNodeData::Ptr first;
    for (const auto& disk : rows) {
        const DiskVolumeNodeData::Rows* children = disk ? disk->children() : nullptr;
        if (children && !children->empty()) {
            first = children->front();
            break;
        }
    }

    backHomeButton->setHidden(false);
    backLabel->setHidden(false);
    SetBarTitle(backHomeButton, backLabel, kit::localizedString("COMM_BACK_BUTTON"));
    backHomeButton->setImageFromFileNormalName("back_normal", "back_press", "back_hover", "back_disable");
    backHomeButton->setButtonEnabled(true);
    backHomeButton->setAction([this] { backHome(); });
    continueButton->setHidden(false);
    continueLabel->setHidden(false);
    m_whichPage = 3;
    if (IUIController* controller = GetUIController()) controller->SetRecoveryType(m_selectValues);

    auto& centre = NotificationCenter::Default();
    // The device page, which says so when there is nothing to scan.
    m_selectDiskVC = std::make_unique<KXSelectDiskViewController>();
    m_selectDiskVC->setDelegate(this);
    kit::View* page = m_selectDiskVC->view();
    page->setFrameOrigin(pageOrigin(1));
    window()->contentView()->addSubview(page);
    continueButton->setImageFromFileNormalName("scan_normal", "scan_press", "scan_hover", "scan_disable");
    SetBarTitle(continueButton, continueLabel, kit::localizedString("DYD_THREE_SCAN_BUTTON"));
    animationContinueView(m_selectTypeVC->view(), page);
    continueButton->setButtonEnabled(false);
    window()->setDefaultButton(m_selectDiskVC->scanButton);
    m_selectDiskVC->setSelectDiskVolume(first);
    m_selectDiskVC->setAllDiskArr(std::move(rows));
    m_selectDiskVC->InitFinished();
    centre.RemoveObserver(this);
}

void KXRootWindowController::changeSelectDiskViewContinueButtonEnabled(DiskVolumeNodeData::Ptr row) {
    continueButton->setButtonEnabled(row != nullptr);
    if (row) m_selectVolumeData = std::move(row);
}

void KXRootWindowController::doubleClickedListToScan(int desktop) {
    selectDesktop = desktop;
    selectTypesContinouButtonClick();
}

void KXRootWindowController::placeResultWindow() {
    kit::Window* result = m_deletailWC ? m_deletailWC->window() : nullptr;
    if (!result) return;
    const kit::Rect main = window()->frame();
    result->setFrameOrigin(kit::Point{main.origin.x, main.origin.y - 50});
}

void KXRootWindowController::startScan() {
    // Home brings back a wizard whose device page chooses this row again.
    KXSelectDiskViewController::rememberScannedRow(m_selectVolumeData.get());
    if (m_selectDiskVC) {
        m_selectDiskVC->removeNotification();
        m_selectDiskVC->disableRefreshDevice();
    }
    window()->close();
    m_deletailWC = MakeResultWindow();
    if (!m_deletailWC) {
        CatchExeception::Instance()->WriteLog("no result window to scan in\n");
        return;
    }
    m_deletailWC->setSelectDiskVolumeData(m_selectVolumeData);
    m_deletailWC->setScanTypeNum(selectScanType);
    m_deletailWC->setSelectDesktop(selectDesktop);
    m_deletailWC->setScannedDiskPath(
        ScannedDiskPath(m_selectDiskVC ? m_selectDiskVC->allDiskArr() : DiskVolumeNodeData::Rows{}, m_selectVolumeData.get()));
    placeResultWindow();
    if (kit::Window* result = m_deletailWC->window()) result->makeKeyAndOrderFront();
    kit::Scheduler::current().performAfterDelay(this, 0.3, [this] { getDataForDeletailPage(); });
    NotificationCenter::Default().RemoveObserver(this);
}

void KXRootWindowController::getDataForDeletailPage() {
    if (m_deletailWC) m_deletailWC->getData();
}

void KXRootWindowController::backHome() {
    if (m_whichPage == 3) {
        // The chosen categories stay as the tiles show them.
        backHomeButton->setImageFromFileNormalName("continue_normal", "continue_press", "continue_hover",
                                                   "continue_disable");
        SetBarTitle(backHomeButton, backLabel, kit::localizedString("DYD_TWO_CONTINUE_BUTTON"));
        backHomeButton->setButtonEnabled(true);
        backHomeButton->setAction([this] { selectTypesContinouButtonClick(); });
        if (m_selectDiskVC) animationBackView(m_selectTypeVC->view(), m_selectDiskVC->view());
        m_whichPage = 2;
        window()->setDefaultButton(m_selectTypeVC->nextButton);
        continueButton->setHidden(true);
        continueLabel->setHidden(true);
        return;
    }
    TCImageWindow* bar = imageWindow();
    bar->setTopButtonMoveUp(0);
    bar->setTitleBarHeight(layout::kBarHeight);
    for (QWidget* view : std::initializer_list<QWidget*>{backHomeButton, continueButton, backLabel, continueLabel})
        view->setHidden(true);
    titleLabel->setHidden(false);
    bar->setShowsTitle(false);
    bar->updateTitlebarView();
    m_whichPage = 1;
}

kit::Point KXRootWindowController::pageOrigin(int slot) {
    // The page shown stands in the middle of the content (at the origin in the window's own size); the
    // others a whole content width to its left or right, out of sight however large the window is.
    const kit::Size content = window()->contentView()->frame().size;
    const double slide = std::max(layout::kSlide, content.width);
    return kit::Point{std::round((content.width - layout::kWidth) / 2) + slot * slide,
                      std::round((content.height - layout::kPageHeight) / 2)};
}

void KXRootWindowController::placePages() {
    if (!isWindowLoaded()) return;
    const bool devicePageShown = m_whichPage == 3 && m_selectDiskVC;
    if (m_selectTypeVC && m_selectTypeVC->isViewLoaded())
        m_selectTypeVC->view()->setFrameOrigin(pageOrigin(devicePageShown ? -1 : 0));
    if (m_selectDiskVC && m_selectDiskVC->isViewLoaded())
        m_selectDiskVC->view()->setFrameOrigin(pageOrigin(devicePageShown ? 0 : 1));
}

void KXRootWindowController::windowDidResize(kit::Window*) {
    // Zoomed, or back: the pages stay in the middle of the window.
    placePages();
}

// The page out of sight is hidden too: its controls take no focus, so Tab goes through the controls
// the user sees only.
void KXRootWindowController::animationContinueView(kit::View* first, kit::View* second) {
    first->setFrameOrigin(pageOrigin(-1));
    second->setFrameOrigin(pageOrigin(0));
    first->setHidden(true);
    second->setHidden(false);
}

void KXRootWindowController::animationBackView(kit::View* first, kit::View* second) {
    first->setFrameOrigin(pageOrigin(0));
    second->setFrameOrigin(pageOrigin(1));
    first->setHidden(false);
    second->setHidden(true);
}

void KXRootWindowController::importButtonClick() {
    kit::OpenPanel panel;
    panel.setAllowedFileTypes({QStringLiteral("Brelvox")});
    panel.setTitle(kit::localizedString("LOAD_SCAN_RESULT"));
    if (IUIController* controller = GetUIController())
        if (const auto folder = controller->GetSavePath()) panel.setDirectory(QString::fromStdString(*folder));
    if (panel.runModal() != kit::kPanelOKButton || panel.path().isEmpty()) return;
    importFilePath = panel.path().toStdString();
    runImport();
}

void KXRootWindowController::importSavedResult(const std::string& path) {
    window();
    importFilePath = path;
    runImport();
}

void KXRootWindowController::runImport() {
    IUIController* controller = GetUIController();
    if (controller) controller->SetRecoveryType(127);
    m_deletailWC = MakeResultWindow();
    if (!m_deletailWC) {
        CatchExeception::Instance()->WriteLog("no result window to import %s into\n", importFilePath.c_str());
        return;
    }
    placeResultWindow();
    if (kit::Window* result = m_deletailWC->window()) result->orderOut();
    if (m_whichPage == 3) observeShowDetailWindow();

    windows::KXProgressWindow progress;
    progress.setStrPostName(ui_notification::kNormalScanValue);
    progress.setBSave(false);
    progress.setFilePath(importFilePath);
    progress.window();

    // getImportDataForDetialPage: no device change may stop the load from here on.
    if (m_selectDiskVC) m_selectDiskVC->disableRefreshDevice();
    const bool started = controller && controller->beginSaveOrRestoreNode(0, importFilePath, std::string());
    int result = 0;
    if (started) {
        m_deletailWC->getImportData(importFilePath);
        progress.runModal();
        result = progress.getResult();
    } else {
        // A load that cannot start ends at once, as a failed one does.
        kit::Alert alert(kit::localizedString("READ_RSF_FAILED"),
                         kit::localizedString("DYD_FOUR_RECOVERY_NO_COMPETENCE_YES_BUTTON"), {}, {},
                         QString::fromStdString(importFilePath));
        alert.runModal();
    }
    NotificationCenter::Default().RemoveObserver(this);

    if (result) {
        if (m_selectDiskVC && m_selectDiskVC->isViewLoaded()) m_selectDiskVC->view()->setHidden(true);
        if (window()->isVisible()) window()->close();
        if (kit::Window* shown = m_deletailWC->window()) shown->makeKeyAndOrderFront();
    } else {
        m_deletailWC->clearImportData();
        if (kit::Window* shown = m_deletailWC->window()) shown->close();
        m_deletailWC.reset();
    }
}

void KXRootWindowController::showDetailWindow() {
    if (!m_deletailWC) return;
    if (kit::Window* shown = m_deletailWC->window()) shown->makeKeyAndOrderFront();
}

QString KXRootWindowController::RefusedImageReason(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    // An encrypted image begins with "encrcdsa" (or, in the older form, ends with "cdsaencr").
    const QByteArray head = file.read(8);
    const qint64 size = file.size();
    QByteArray tail;
    if (size >= 512 && file.seek(size - 512)) tail = file.read(512);
    if (head == "encrcdsa" || tail.endsWith("cdsaencr")) return kit::localizedString("DYD_THREE_IMAGE_ENCRYPTED");
    // A UDIF image (its "koly" trailer) is opened only when its blocks are stored as they are; the
    // others are compressed.
    if (tail.size() == 512 && tail.startsWith("koly")) return kit::localizedString("DYD_THREE_IMAGE_COMPRESSED");
    return {};
}

void KXRootWindowController::doSowExportEdiWindow() {
    kit::OpenPanel panel;
    panel.setAllowedFileTypes({"dmg", "img", "raw", "dd"});
    panel.setTitle(kit::localizedString("DYD_THREE_OPEN_IMAGE"));
    if (panel.runModal() != kit::kPanelOKButton || panel.path().isEmpty()) return;
    if (!loadEdiWithPath(panel.path().toStdString())) {
        // Why, when the file says it: an encrypted or a compressed image is not supported.
        const QString reason = RefusedImageReason(panel.path());
        kit::Alert alert(kit::localizedString("DYD_THREE_IMAGE_FAILED"), QString(), {}, {},
                         reason.isEmpty() ? panel.path() : reason + QStringLiteral("\n\n") + panel.path());
        alert.runModal();
    }
}

bool KXRootWindowController::loadEdiWithPath(const std::string& path) {
    if (!IsImageExtension(QFileInfo(QString::fromStdString(path)).suffix())) return false;
    IUIController* controller = GetUIController();
    if (!controller || !controller->KXOpenDmgFile(path)) return false;
    // The image just opened becomes the chosen row, so that Scan reads it.
    if (m_selectDiskVC) m_selectDiskVC->RefreshDeviceChoosingImage(path);
    return true;
}

void KXRootWindowController::aboutAction() {
    windows::KXAboutWindowController about;
    about.runModal();
}

void KXRootWindowController::closeWindow() {
    window()->orderOut();
    NotificationCenter::Default().Post(ui_notification::kAppWillTerminate);
}

bool KXRootWindowController::windowShouldClose(kit::Window*) {
    // A close from the window manager (Alt-F4, a taskbar's Close) quits as the close button does: a
    // window faded out on its own would leave the program running with no way back to it.
    closeWindow();
    return false;
}

}  // namespace shell
