/*
 * The deep-scan hint view. BuildHintView makes the wrapping label and the close button and sets
 * them on the controller, and awakeFromNib wires the button and fills the label. The label's text
 * comes from a replaceable builder, which by default sets the hint font on the words "Deep Scan".
 * The close button only tells the delegate, when one is set.
 */
#include "ui/windows/KXDeepScanViewController.h"

#include <QFont>
#include <exception>

#include "engine/Common/CatchExeception.h"
#include "ui/kit/ControlNames.h"
#include "ui/kit/Localized.h"

using kit::MakeRect;

namespace windows {

namespace {

QFont HintFont() {
    QFont font(QStringLiteral("Helvetica"));
    font.setPixelSize(14);
    return font;
}

KXDeepScanViewController::HintBuilder& Builder() {
    // Function-local, so the default builder exists at first use; SetHintBuilder assigns through
    // this reference.
    static KXDeepScanViewController::HintBuilder builder = KXDeepScanViewController::BuildHint;
    return builder;
}

void BuildHintView(kit::NibOwner& owner) {
    auto& hint = dynamic_cast<KXDeepScanViewController&>(owner);
    auto* view = new kit::View(MakeRect(0, 0, 260, 80));
    hint.deepScanNodeLabel = new kit::Label(MakeRect(10, 8, 220, 64));
    hint.deepScanNodeLabel->setWraps(true);
    // The whole hint in the face and size the words "Deep Scan" are set in: they stand out by their
    // face, not by a larger size.
    hint.deepScanNodeLabel->setFont(HintFont());
    view->addSubview(hint.deepScanNodeLabel);
    hint.closeButton = new kit::Button(MakeRect(236, 56, 18, 18));
    hint.closeButton->setTitle(QStringLiteral("\u00d7"));
    hint.closeButton->setBordered(false);
    kit::NameControl(hint.closeButton, QStringLiteral("closeButton"), kit::localizedString("WINDOW_CLOSE_BUTTON"));
    view->addSubview(hint.closeButton);
    hint.setView(view);
}

}  // namespace

KXDeepScanViewController::KXDeepScanViewController() : kit::ViewController(kDeepScanNibName) {}

void KXDeepScanViewController::RegisterNib() {
    if (!kit::IsNibRegistered(kDeepScanNibName)) kit::RegisterNib(kDeepScanNibName, BuildHintView);
}

void KXDeepScanViewController::SetHintBuilder(HintBuilder builder) {
    // An empty builder restores BuildHint.
    Builder() = builder ? std::move(builder) : HintBuilder(BuildHint);
}

kit::AttributedString KXDeepScanViewController::BuildHint(const QString& text) {
    kit::AttributedString hint(text);
    const int at = text.indexOf(QStringLiteral("Deep Scan"));
    // 9 is the length of "Deep Scan". Only its first occurrence gets the font, and a text without
    // it stays plain.
    if (at >= 0) hint.setFont(HintFont(), at, 9);
    return hint;
}

void KXDeepScanViewController::awakeFromNib() {
    closeButton->setAction([this] { closeButtonAction(); });
    setTextFiled();
}

void KXDeepScanViewController::setTextFiled() {
    const QString text = kit::localizedString("DYD_FOUR_DEEPSCAN_NODE");
    // Any exception from the builder is logged and the plain translated text is shown instead, so
    // the label still gets the hint.
    try {
        deepScanNodeLabel->setAttributedStringValue(Builder()(text));
    } catch (const std::exception& error) {
        CatchExeception::Instance()->WriteLog("Failed _2: %s\n", error.what());
        deepScanNodeLabel->setStringValue(text);
    } catch (...) {
        CatchExeception::Instance()->WriteLog("Failed _2\n");
        deepScanNodeLabel->setStringValue(text);
    }
}

void KXDeepScanViewController::closeButtonAction() {
    // Without a delegate, the click does nothing.
    if (m_delegate) m_delegate->popupViewHidden();
}

}  // namespace windows
