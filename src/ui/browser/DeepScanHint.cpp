#include "ui/browser/DeepScanHint.h"

#include <cstdlib>

#include "engine/Common/CatchExeception.h"
#include "platform/foundation/ResourcePropertyList.h"
#include "ui/controls/MAAttachedWindow.h"
#include "ui/kit/Scheduler.h"
#include "ui/kit/WindowController.h"

using brelvox::foundation::ResourcePropertyList;

namespace {

constexpr int kHintSide = MAAttachedWindow::kBelowExtendingRight;
constexpr float kHintDistance = 10;
// The hint is offered after this many quick scans only.
constexpr int kHintShows = 2;

}  // namespace

DeepScanHint::DeepScanHint(kit::WindowController& owner) : m_owner(owner) {}

DeepScanHint::~DeepScanHint() {
    kit::Scheduler::current().cancelPreviousPerformRequests(this);
    if (m_deepScanVC) m_deepScanVC->setDelegate(nullptr);
}

void DeepScanHint::offerDeepScanHint() {
    ResourcePropertyList& list = ResourcePropertyList::PrivateData();
    const std::optional<std::string> stored = list.GetString(brelvox::foundation::private_data::kIsFirstTime);
    const int shown = stored ? std::atoi(stored->c_str()) : 0;
    if (shown >= kHintShows || m_deepScanVC) return;
    // Kept in the per-user overlay; a failed write offers the hint again next time.
    if (!list.SetString(brelvox::foundation::private_data::kIsFirstTime, std::to_string(shown + 1)))
        CatchExeception::Instance()->WriteLog("the deep-scan hint's count was not stored\n");
    windows::KXDeepScanViewController::RegisterNib();
    auto hint = std::make_shared<windows::KXDeepScanViewController>();
    hint->setDelegate(this);
    m_deepScanVC = hint;
    showPopoverWithViewController(hint.get());
}

void DeepScanHint::showPopoverWithViewController(kit::ViewController* viewController) {
    if (!m_attachedWindow && viewController && viewController->view()) {
        m_popView = viewController->view();
        attachHint();
    }
    kit::Scheduler::current().performAfterDelay(this, kHintSeconds, [this] { popupViewHidden(); });
}

void DeepScanHint::attachHint() {
    if (!m_popView) return;
    // The point is in the result window's own coordinates: the attached window converts it once.
    m_attachedWindow = MAAttachedWindow::initWithView(m_popView, kit::Point{kHintX, kHintY}, m_owner.window(),
                                                      kHintSide, kHintDistance);
    if (!m_attachedWindow) return;
    // A thin grey outline sets the white panel off from the white window behind it.
    m_attachedWindow->setBorderColor(QColor(194, 198, 204));
    m_attachedWindow->setBorderWidth(1);
    m_owner.window()->addChildWindow(m_attachedWindow.get());
    m_attachedWindow->orderFront();
    m_isClodePopView = 0;
}

void DeepScanHint::takeDownHint(bool keepView) {
    if (!m_attachedWindow) return;
    m_owner.window()->removeChildWindow(m_attachedWindow.get());
    m_attachedWindow->orderOut();
    if (keepView && m_popView) {
        // The view goes into the next pop-up.
        m_popView->setParent(nullptr);
        m_popView->hide();
    } else {
        m_popView = nullptr;
    }
    m_attachedWindow.reset();
}

void DeepScanHint::popupViewHidden() {
    if (!m_attachedWindow) return;
    takeDownHint(false);
    m_isClodePopView = 1;
}

void DeepScanHint::followWindow() {
    if (!m_attachedWindow || m_isClodePopView) return;
    takeDownHint(true);
    attachHint();
}
