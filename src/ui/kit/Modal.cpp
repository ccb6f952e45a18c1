/*
 * Alerts and file panels are shown as Qt dialogs in one of two ways. Application-modal runs pair
 * Application's runModalForWidget with stopModalForWidget. Window-modal sheets return at once and
 * report through a completion callback. A single process-wide responder pointer, set by
 * SetModalResponder, takes over both paths: no dialog is built, and the responder's answer is
 * returned at once or delivered on a later event-loop turn. MakeBox builds the message box and
 * records each button with its answer code, so CodeOf can map the clicked button back to a code.
 * Save and open panels share one QFileDialog path, where the virtual configure adds the
 * panel-specific modes and the panel's frame is applied before showing and read back afterwards.
 */
#include "ui/kit/Modal.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <memory>
#include <utility>
#include <vector>

#include "ui/kit/Application.h"
#include "ui/kit/Window.h"

namespace kit {

namespace {

// Not owned: SetModalResponder only stores the pointer, and null turns the responder off.
ModalResponder* g_responder = nullptr;

using ButtonCodes = std::vector<std::pair<QAbstractButton*, int>>;

// The default button is added first, and its code is entered in codes along with each button. It
// is also the escape button unless an alternate button exists.
QMessageBox* MakeBox(const Alert& alert, QWidget* parent, ButtonCodes& codes) {
    auto* box = new QMessageBox(parent);
    box->setText(alert.messageText());
    box->setInformativeText(alert.informativeText());
    switch (alert.style()) {
        case Alert::Style::Warning: box->setIcon(QMessageBox::Warning); break;
        case Alert::Style::Informational: box->setIcon(QMessageBox::Information); break;
        case Alert::Style::Critical: box->setIcon(QMessageBox::Critical); break;
    }
    if (!alert.icon().isNull()) box->setIconPixmap(alert.icon());
    const QString first = alert.defaultButton().isEmpty() ? QStringLiteral("OK") : alert.defaultButton();
    QPushButton* defaultButton = box->addButton(first, QMessageBox::AcceptRole);
    codes.emplace_back(defaultButton, kAlertDefaultReturn);
    box->setDefaultButton(defaultButton);
    box->setEscapeButton(defaultButton);
    if (!alert.alternateButton().isEmpty()) {
        QPushButton* button = box->addButton(alert.alternateButton(), QMessageBox::RejectRole);
        codes.emplace_back(button, kAlertAlternateReturn);
        // Escape now answers with the alternate button, replacing the default set above.
        box->setEscapeButton(button);
    }
    if (!alert.otherButton().isEmpty()) {
        // The other button gets the destructive role and never becomes the escape button.
        codes.emplace_back(box->addButton(alert.otherButton(), QMessageBox::DestructiveRole), kAlertOtherReturn);
    }
    return box;
}

// Example: with OK and Cancel, a box closed with no matching button has two entries in codes, so
// the answer is kAlertAlternateReturn (0). With OK alone, the answer is kAlertDefaultReturn (1).
int CodeOf(const ButtonCodes& codes, const QAbstractButton* clicked) {
    for (const auto& [button, code] : codes) {
        if (button == clicked) return code;
    }
    // Closed without a button: the escape answer.
    return codes.size() > 1 ? kAlertAlternateReturn : kAlertDefaultReturn;
}

// Posted completions die with the window they belong to; without a window they run on the
// application.
QObject* Context(Window* window) { return window ? static_cast<QObject*>(window) : qApp; }

// Example: {"png", "jpg"} gives "*.png *.jpg". No types give an empty filter, and every file is
// shown.
QString NameFilter(const QStringList& types) {
    if (types.isEmpty()) return {};
    QStringList patterns;
    for (const QString& type : types) patterns << QStringLiteral("*.") + type;
    return patterns.join(QLatin1Char(' '));
}

}  // namespace

void SetModalResponder(ModalResponder* responder) { g_responder = responder; }
ModalResponder* CurrentModalResponder() { return g_responder; }

Alert::Alert(QString messageText, QString defaultButton, QString alternateButton, QString otherButton,
             QString informativeText)
    : m_message(std::move(messageText)),
      m_default(std::move(defaultButton)),
      m_alternate(std::move(alternateButton)),
      m_other(std::move(otherButton)),
      m_informative(std::move(informativeText)) {}

int Alert::runModal() const {
    if (g_responder) {
        const Application::ModalScope level;
        return g_responder->answerAlert(*this);
    }
    ButtonCodes codes;
    // The unique_ptr deletes the box when runModal returns, after the modal loop has ended.
    std::unique_ptr<QMessageBox> box(MakeBox(*this, nullptr, codes));
    QMessageBox* shown = box.get();
    // codes is captured by reference. This holds because the box, declared after codes, is
    // destroyed first, and its connection with it.
    QObject::connect(shown, &QDialog::finished, shown, [shown, &codes] {
        Application::shared().stopModalForWidget(shown, CodeOf(codes, shown->clickedButton()));
    });
    return Application::shared().runModalForWidget(shown);
}

void Alert::beginSheetModalForWindow(Window* window, std::function<void(int)> completion) const {
    if (g_responder) {
        const int code = g_responder->answerAlert(*this);
        // Even though the answer is already known, the completion runs on a later event-loop turn.
        // Callers therefore see the same return-then-complete order as with a real sheet.
        QTimer::singleShot(0, Context(window), [completion = std::move(completion), code] {
            if (completion) completion(code);
        });
        return;
    }
    // The codes live in a shared_ptr because they must outlive this call, for as long as the
    // finished handler stored in the box exists.
    auto codes = std::make_shared<ButtonCodes>();
    QMessageBox* box = MakeBox(*this, window, *codes);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QDialog::finished, box, [box, codes, completion = std::move(completion)](int) {
        if (completion) completion(CodeOf(*codes, box->clickedButton()));
    });
    box->open();
}

void SavePanel::configure(QFileDialog& dialog) const {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // When directory creation is off, the dialog is made read-only.
    if (!m_canCreateDirectories) dialog.setOption(QFileDialog::ReadOnly);
    if (!m_name.isEmpty()) dialog.selectFile(m_name);
    // The first allowed type becomes the suffix added to a typed name that has none.
    if (!m_types.isEmpty()) dialog.setDefaultSuffix(m_types.front());
}

void OpenPanel::configure(QFileDialog& dialog) const {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Directory mode applies only when folders but not files may be chosen. Allowing both falls
    // back to the file modes.
    if (m_directories && !m_files) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog.setFileMode(m_multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
}

void SavePanel::applyFrame(QFileDialog& dialog) const {
    // A frame with zero or negative width or height counts as unset and leaves the dialog's own
    // geometry.
    if (m_frame.width() > 0 && m_frame.height() > 0) dialog.setGeometry(Window::ScreenGeometry(m_frame));
}

void SavePanel::keepFrame(const QFileDialog& dialog) {
    // Whatever geometry the dialog ends with becomes the panel's frame, so a later run opens where
    // the user left it.
    m_frame = Window::ScreenFrame(dialog.geometry());
}

int SavePanel::runModal() {
    if (g_responder) {
        const Application::ModalScope level;
        PanelAnswer answer = g_responder->answerPanel(*this);
        // The responder's paths are kept only with an OK answer; any other code clears them.
        m_paths = answer.code == kPanelOKButton ? answer.paths : QStringList();
        return answer.code;
    }
    QFileDialog dialog(nullptr, m_title, m_directory, NameFilter(m_types));
    configure(dialog);
    applyFrame(dialog);
    // The dialog's accepted or rejected result is turned into a panel code and ends the modal
    // level.
    QObject::connect(&dialog, &QDialog::finished, &dialog, [&dialog](int result) {
        Application::shared().stopModalForWidget(&dialog, result == QDialog::Accepted ? kPanelOKButton
                                                                                     : kPanelCancelButton);
    });
    const bool accepted = Application::shared().runModalForWidget(&dialog) == kPanelOKButton;
    // The frame and the selected files are read after the loop, while the dialog on the stack
    // still exists.
    keepFrame(dialog);
    m_paths = accepted ? dialog.selectedFiles() : QStringList();
    return accepted ? kPanelOKButton : kPanelCancelButton;
}

void SavePanel::beginSheetModalForWindow(Window* window, std::function<void(int)> completion) {
    if (g_responder) {
        PanelAnswer answer = g_responder->answerPanel(*this);
        m_paths = answer.code == kPanelOKButton ? answer.paths : QStringList();
        QTimer::singleShot(0, Context(window), [completion = std::move(completion), code = answer.code] {
            if (completion) completion(code);
        });
        return;
    }
    // Parented to the window so it shows window-modal there. WA_DeleteOnClose then frees it after
    // it closes.
    auto* dialog = new QFileDialog(window, m_title, m_directory, NameFilter(m_types));
    configure(*dialog);
    applyFrame(*dialog);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [this, dialog, completion = std::move(completion)](int result) {
                         // The frame and paths are stored before completion runs, so completion
                         // can read path(), paths() and frame().
                         const bool accepted = result == QDialog::Accepted;
                         keepFrame(*dialog);
                         m_paths = accepted ? dialog->selectedFiles() : QStringList();
                         if (completion) completion(accepted ? kPanelOKButton : kPanelCancelButton);
                     });
    dialog->open();
}

}  // namespace kit
