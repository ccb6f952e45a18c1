// A text of the recovery windows: a label of the given pixel size, bold or not, wrapping or not,
// added to parent.
#pragma once

#include "ui/kit/TextField.h"
#include "ui/kit/View.h"

namespace windows {

inline kit::Label* MakeRecoveryText(kit::View* parent, const kit::Rect& frame, int pixelSize, bool bold, bool wraps) {
    auto* label = new kit::Label(frame);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    label->setWraps(wraps);
    parent->addSubview(label);
    return label;
}

}  // namespace windows
