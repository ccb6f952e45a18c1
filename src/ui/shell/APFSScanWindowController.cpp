/*
 * Builds and runs a small notice window that explains a missing device permission and offers an OK
 * button and, when an address is configured, a help link. BuildNotice is the nib builder
 * registered under kAPFSNibName: it creates the window and fills the controller's outlet pointers.
 * windowDidLoad runs after that and relies on those outlets. It wires the actions and decides
 * whether the link is shown at all.
 */
#include "ui/shell/APFSScanWindowController.h"

#include "ui/controls/TCImageWindow.h"
#include "ui/kit/ControlNames.h"
#include "ui/kit/Localized.h"
#include "ui/kit/UrlOpener.h"
#include "ui/windows/KXLinkUrl.h"

using kit::MakeRect;

namespace shell {

namespace {

// One colour is shared by the link text and its underline, so the two always match.
const QColor kLinkColour(24, 90, 166);

// The owner must be an APFSScanWindowController, because the reference dynamic_cast throws
// std::bad_cast for any other NibOwner.
void BuildNotice(kit::NibOwner& owner) {
    auto& notice = dynamic_cast<APFSScanWindowController&>(owner);
    auto* window = new TCImageWindow(kit::MakeSize(460, 240));
    window->setTitleBarHeight(22);
    window->setBackgroundColor(QColor(Qt::white));
    window->layoutTrafficLightsAndContent();
    kit::View* content = window->contentView();

    notice.textField = new kit::Label(MakeRect(20, 170, 420, 24), kit::localizedString("DEVICE_NO_PERMISSION_TITLE"));
    QFont heading = notice.textField->font();
    heading.setPixelSize(15);
    heading.setBold(true);
    notice.textField->setFont(heading);
    content->addSubview(notice.textField);

    notice.textField1 = new kit::Label(MakeRect(20, 70, 420, 96), kit::localizedString("DEVICE_NO_PERMISSION_NODE"));
    notice.textField1->setWraps(true);
    content->addSubview(notice.textField1);

    // The label, the underline and the unbordered hand button sit on the same spot. The label
    // draws the link text and the button is the click target over it. The line starts with width 0
    // and is sized in windowDidLoad.
    notice.actualizarLabel = new kit::Label(MakeRect(20, 44, 260, 20));
    content->addSubview(notice.actualizarLabel);
    notice.actualizarLine = new kit::View(MakeRect(20, 43, 0, 1));
    notice.actualizarLine->setBackgroundColor(kLinkColour);
    content->addSubview(notice.actualizarLine);
    notice.actualizarButton = new KXHandButton(MakeRect(20, 44, 260, 20));
    notice.actualizarButton->setBordered(false);
    kit::NameControl(notice.actualizarButton, QStringLiteral("actualizarButton"),
                     kit::localizedString("DEVICE_NO_PERMISSION_HELP"));
    content->addSubview(notice.actualizarButton);

    notice.actuButton = new KXHandButton(MakeRect(360, 12, 80, 28));
    notice.actuButton->setTitle(kit::localizedString("DEVICE_NO_PERMISSION_OK"));
    kit::NameControl(notice.actuButton, QStringLiteral("actuButton"), notice.actuButton->titleText());
    content->addSubview(notice.actuButton);
    // Return and Escape close it.
    window->setDefaultButton(notice.actuButton);
    window->setCancelButton(notice.actuButton);
    notice.setWindow(window);
}

}  // namespace

APFSScanWindowController::APFSScanWindowController() : windows::FadingWindowController(kAPFSNibName) {}

void APFSScanWindowController::RegisterNib() {
    // Registering twice is skipped, so every controller built from this name uses the same
    // builder.
    if (!kit::IsNibRegistered(kAPFSNibName)) kit::RegisterNib(kAPFSNibName, BuildNotice);
}

void APFSScanWindowController::windowDidLoad() {
    setUpBar(MakeRect(80, 2, 300, 18), 13);
    imageWindow()->setTrafficLightButtonsLeftMargin(13);
    actuButton->setAction([this] { okButtonAction(); });
    // The help link shows only where an address is configured.
    const bool hasLink = windows::KXLinkUrl::GetUrl("APFS_HELP_URL").has_value();
    actualizarLabel->setHidden(!hasLink);
    actualizarLine->setHidden(!hasLink);
    actualizarButton->setHidden(!hasLink);
    // Without a link, the hidden label keeps no text and the hidden button gets no action.
    if (!hasLink) return;
    kit::TextRun run{kit::localizedString("DEVICE_NO_PERMISSION_HELP")};
    run.color = kLinkColour;
    actualizarLabel->setAttributedStringValue(kit::AttributedString().append(run));
    // This must follow setAttributedStringValue, because the underline takes its width from the
    // label's size hint for the text just set.
    actualizarLine->setFrame(MakeRect(20, 43, actualizarLabel->sizeHint().width(), 1));
    actualizarButton->setAction([this] { linkButtonAction(); });
}

void APFSScanWindowController::linkButtonAction() {
    // The address is looked up again at click time; with none, the click does nothing.
    if (const auto address = windows::KXLinkUrl::GetUrl("APFS_HELP_URL")) kit::UrlOpener::current().open(*address);
}

}  // namespace shell
