#include "ui/windows/KXProgressWindow.h"

#include <QFileInfo>

#include "bridge/UIController/IUIController.h"
#include "bridge/Utilities/UINotifications.h"
#include "engine/Common/CatchExeception.h"
#include "platform/foundation/NotificationCenter.h"
#include "ui/controls/TCImageWindow.h"
#include "ui/kit/Application.h"
#include "ui/kit/Image.h"
#include "ui/kit/Localized.h"
#include "ui/kit/Modal.h"
#include "ui/kit/Window.h"

using brelvox::foundation::NotificationCenter;
using kit::MakeRect;

namespace windows {

namespace {

void BuildProgressWindow(kit::NibOwner& owner) {
    auto& controller = dynamic_cast<KXProgressWindow&>(owner);
    auto* window = new TCImageWindow(kit::MakeSize(420, 150));
    window->setOutlineColor(SmallWindowOutlineColor());
    window->setTitleBarHeight(22);
    window->setBackgroundColor(QColor(Qt::white));
    window->layoutTrafficLightsAndContent();
    kit::View* content = window->contentView();
    controller.title = new kit::Label(MakeRect(20, 90, 380, 24));
    QFont font = controller.title->font();
    font.setPixelSize(15);
    font.setBold(true);
    controller.title->setFont(font);
    content->addSubview(controller.title);
    controller.Description = new kit::Label(MakeRect(20, 64, 380, 20));
    controller.Description->setTextColor(QColor(126, 143, 164));
    content->addSubview(controller.Description);
    controller.progress = new kit::ProgressIndicator(MakeRect(20, 30, 380, 16));
    controller.progress->setMinValue(0);
    controller.progress->setMaxValue(100);
    content->addSubview(controller.progress);
    controller.setWindow(window);
}

}  // namespace

KXProgressWindow::KXProgressWindow() : FadingWindowController(kProgressNibName) {}

KXProgressWindow::~KXProgressWindow() {
    NotificationCenter::Default().RemoveObserver(this);
}

void KXProgressWindow::RegisterNib() {
    if (!kit::IsNibRegistered(kProgressNibName)) kit::RegisterNib(kProgressNibName, BuildProgressWindow);
}

void KXProgressWindow::awakeFromNib() {
    title->setStringValue(m_bSave ? kit::localizedString("SAVE_SCAN_RESULT") : kit::localizedString("LOAD_SCAN_RESULT"));
    Description->setStringValue(m_bSave ? kit::localizedString("SAVE_RESULT_WAIT")
                                        : kit::localizedString("LOAD_RESULT_WAIT"));
    m_bFinish = false;
    m_bSucess = false;
    m_iErrorCode = 0;
}

void KXProgressWindow::windowDidLoad() {
    setUpBar(MakeRect(70, 0, 300, 22), 13);
    auto& centre = NotificationCenter::Default();
    centre.AddObserver(this, m_strPostName, nullptr, [this](const auto&) { changeProgressValue(); });
    centre.AddObserver(this, ui_notification::kQueryProgressFinish, nullptr, [this](const auto&) { ProgressFinish(); });
}

double KXProgressWindow::readProgress() {
    u64 total = 0, current = 0, code = 0;
    if (IUIController* controller = GetUIController())
        controller->GetSaveorRestoreProgress(&total, &current, &code, m_bSave);
    m_iErrorCode = static_cast<int>(code);
    return static_cast<double>(current) * 100.0 / static_cast<double>(total == 0 ? 1 : total);
}

void KXProgressWindow::changeProgressValue() {
    const double value = readProgress();
    m_iErrorCode = 0;
    if (value > progress->doubleValue()) progress->setDoubleValue(value);
}

void KXProgressWindow::ProgressFinish() {
    readProgress();
    CatchExeception::Instance()->WriteLog("---------------Progress finish----------------\n");
    m_bFinish = true;
    // A load whose disk (or image) is absent loads nothing: no success, whatever kind of disk it was.
    m_bSucess = m_iErrorCode == 0;
    if (m_bSucess) progress->setDoubleValue(100);
    // Ends at once: a small result is loaded (or saved) the moment its thread ends, with no wait after.
    finish();
}

QString KXProgressWindow::failureText(int code) {
    // 6: the image the result was saved from was not found; 7: the disk, volume or Apple image.
    if (code == 6 || code == 7) return kit::localizedString("READ_RSF_DISK_ABSENT");
    // 10: the file to load does not exist.
    if (code == 10) return kit::localizedString("READ_RSF_MISSING");
    return kit::localizedString("READ_RSF_FAILED");
}

QString KXProgressWindow::saveFailureText(const std::string& path) {
    const QString name = QFileInfo(QString::fromStdString(path)).fileName();
    return kit::localizedString("SAVE_RESULT_WRITE_FAILED").replace(QStringLiteral("%@"), name);
}

void KXProgressWindow::finish() {
    if (!m_bFinish) return;
    NotificationCenter::Default().RemoveObserver(this);
    if (!m_bSucess) {
        // The panel goes first: nothing of it stays drawn behind the alert.
        if (kit::Window* panel = window()) panel->orderOut();
        // The failure is the alert's message: no empty title row above it.
        // The file is named under it, so that the user knows which one failed.
        kit::Alert alert(m_bSave ? saveFailureText(m_filePath) : failureText(m_iErrorCode), kit::localizedString("DYD_FOUR_RECOVERY_NO_COMPETENCE_YES_BUTTON"),
                         {}, {}, QString::fromStdString(m_filePath));
        alert.runModal();
    }
    closeWindow();
    if (m_bSucess && !m_bSave) NotificationCenter::Default().Post(ui_notification::kShowDetailWindow);
}

}  // namespace windows
