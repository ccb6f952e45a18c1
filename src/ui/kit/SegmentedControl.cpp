/*
 * Lays out a row of checkable tool buttons as the segments of one control. The buttons sit in an
 * exclusive QButtonGroup whose ids are the segments' indices, so the group's checked id is the
 * selected segment and a click on any segment sends the control's action. m_segments and m_widths
 * run in parallel with one entry per segment, and a width of 0 means the segment shares whatever
 * space the fixed widths leave. placeSegments recomputes every button's geometry after the count,
 * a width or the control's size changes.
 */
#include "ui/kit/SegmentedControl.h"

#include <cmath>

#include "ui/kit/Button.h"

namespace kit {

SegmentedControl::SegmentedControl(const Rect& frame) : View(frame) {
    m_group.setExclusive(true);
    QObject::connect(&m_group, &QButtonGroup::idClicked, this, [this](int) { sendAction(); });
}

void SegmentedControl::setSegmentCount(int count) {
    // A negative count is treated as 0, which removes every segment.
    count = std::max(count, 0);
    // Segments are trimmed from the end, so the remaining ones keep their ids and object names.
    while (int(m_segments.size()) > count) {
        delete m_segments.back();
        m_segments.pop_back();
        m_widths.pop_back();
    }
    while (int(m_segments.size()) < count) {
        auto* button = new QToolButton(this);
        // Each segment found by its place ("segment0", "segment1"...), as a test's driver finds controls.
        button->setObjectName(QStringLiteral("segment%1").arg(m_segments.size()));
        button->setCheckable(true);
        button->setAutoRaise(false);
        // Reached by Tab, pressed by Space, as the kit's buttons are.
        button->setFocusPolicy(Qt::TabFocus);
        AttachFocusRing(button, true, true);
        // The group id is the segment's index, which selectedSegment reads back through checkedId.
        m_group.addButton(button, int(m_segments.size()));
        button->show();
        m_segments.push_back(button);
        m_widths.push_back(0);
    }
    placeSegments();
}

QToolButton* SegmentedControl::segmentButton(int segment) const {
    // An out-of-range index gives null, so the setters ignore it and the getters return empty
    // values.
    return segment >= 0 && segment < segmentCount() ? m_segments[size_t(segment)] : nullptr;
}

void SegmentedControl::setLabel(const QString& label, int segment) {
    if (QToolButton* button = segmentButton(segment)) button->setText(label);
}

QString SegmentedControl::label(int segment) const {
    const QToolButton* button = segmentButton(segment);
    return button ? button->text() : QString();
}

void SegmentedControl::setImage(const Image& image, int segment) {
    QToolButton* button = segmentButton(segment);
    if (!button) return;
    button->setIcon(QIcon(image.pixmap()));
    button->setIconSize(QSize(int(image.size().width), int(image.size().height)));
}

void SegmentedControl::setWidth(double width, int segment) {
    if (segment < 0 || segment >= segmentCount()) return;
    // A negative width becomes 0, which makes the segment flexible again.
    m_widths[size_t(segment)] = std::max(width, 0.0);
    placeSegments();
}

int SegmentedControl::selectedSegment() const { return m_group.checkedId(); }

void SegmentedControl::setSelectedSegment(int segment) {
    if (QToolButton* button = segmentButton(segment)) {
        button->setChecked(true);
    } else if (QAbstractButton* checked = m_group.checkedButton()) {
        // An exclusive group does not let its checked button be unchecked, so exclusivity is
        // lifted for the moment; an out-of-range index therefore clears the selection.
        m_group.setExclusive(false);
        checked->setChecked(false);
        m_group.setExclusive(true);
    }
}

void SegmentedControl::resizeEvent(QResizeEvent* event) {
    View::resizeEvent(event);
    placeSegments();
}

void SegmentedControl::placeSegments() {
    double fixed = 0;
    int flexible = 0;
    for (double w : m_widths) {
        fixed += w;
        if (w == 0) ++flexible;
    }
    // Example: a width of 300 with widths {100, 0, 0} gives fixed 100, two flexible segments and a
    // share of 100 each; when the fixed widths exceed the control's width, the share is 0.
    const double share = flexible ? std::max(0.0, (width() - fixed) / flexible) : 0;
    double x = 0;
    for (size_t i = 0; i < m_segments.size(); ++i) {
        const double w = m_widths[i] > 0 ? m_widths[i] : share;
        // The running edge is rounded rather than each width, so segments stay adjacent: three
        // shares of 33.33 give edges 0, 33, 67 and 100.
        const int left = int(std::lround(x));
        m_segments[i]->setGeometry(left, 0, int(std::lround(x + w)) - left, height());
        x += w;
    }
}

}  // namespace kit
