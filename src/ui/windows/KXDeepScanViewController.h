// The deep-scan hint ("DeepScanVC"): a short text pointing to the deep scan, with "Deep Scan" set in
// Helvetica 14, and a close button; the result window shows it in an attached window after its first
// quick scans. A text that cannot be built with its run is logged and shown plain.
#pragma once

#include <functional>

#include "ui/kit/AttributedString.h"
#include "ui/kit/Button.h"
#include "ui/kit/TextField.h"
#include "ui/kit/WindowController.h"

namespace windows {

inline constexpr const char* kDeepScanNibName = "DeepScanVC";

class KXDeepScanViewControllerDelegate {
public:
    virtual ~KXDeepScanViewControllerDelegate() = default;
    virtual void popupViewHidden() = 0;
};

class KXDeepScanViewController : public kit::ViewController {
public:
    KXDeepScanViewController();

    static void RegisterNib();

    void setDelegate(KXDeepScanViewControllerDelegate* delegate) { m_delegate = delegate; }
    void setTextFiled();
    void closeButtonAction();

    // Builds the hint's text from the translated one (tests put a failing one in its place).
    using HintBuilder = std::function<kit::AttributedString(const QString& text)>;
    static kit::AttributedString BuildHint(const QString& text);
    static void SetHintBuilder(HintBuilder builder);

    kit::Label* deepScanNodeLabel = nullptr;
    kit::Button* closeButton = nullptr;

    void awakeFromNib() override;

private:
    KXDeepScanViewControllerDelegate* m_delegate = nullptr;
};

}  // namespace windows
