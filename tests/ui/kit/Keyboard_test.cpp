// The keyboard in the kit's windows: buttons take the focus by Tab (not by a click) and show a ring
// while they have it, Space and Return press the focused button, a window's Return and Escape press its
// default and cancel buttons, Tab leaves a list for the next control, a window activated without a
// focus gives it to its first list or field (never to a button), and the main menu's key equivalents
// that work when modal (Quit) also work in a modal window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QtTest/QTest>
#include <map>
#include <string>
#include <vector>

#include "ui/controls/DYDCustemButton.h"
#include "ui/controls/TCImageButton.h"
#include "ui/kit/Application.h"
#include "ui/kit/Button.h"
#include "ui/kit/Menu.h"
#include "ui/kit/OutlineView.h"
#include "ui/kit/SearchField.h"
#include "ui/kit/SegmentedControl.h"
#include "ui/kit/Window.h"
#include "uisupport/UiTest.h"

namespace {

using kit::MakeRect;

// A key as the keyboard gives it: to the control with the focus, else the active window.
void Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, Qt::Key(key), modifiers);
}

int RingPixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += (image.pixel(x, y) | 0xff000000u) == kit::FocusRingColor().rgb();
    return count;
}

// A window with a list (a table), two buttons after it and one the list comes before.
struct Bed {
    Bed() : window(kit::MakeSize(300, 200)) {
        first = new kit::Button(MakeRect(10, 150, 80, 30));
        first->setTitle("First");
        list = new kit::TableView(MakeRect(10, 60, 280, 80));
        list->addTableColumn(kit::TableColumn{"name", "Name", 200});
        second = new kit::Button(MakeRect(10, 10, 80, 30));
        second->setTitle("Second");
        third = new kit::Button(MakeRect(100, 10, 80, 30));
        third->setTitle("Third");
        for (QWidget* view : std::initializer_list<QWidget*>{first, list, second, third})
            window.contentView()->addSubview(view);
        first->setAction([this] { ++pressed["First"]; });
        second->setAction([this] { ++pressed["Second"]; });
        third->setAction([this] { ++pressed["Third"]; });
    }
    kit::Window window;
    kit::Button* first;
    kit::TableView* list;
    kit::Button* second;
    kit::Button* third;
    std::map<std::string, int> pressed;
};

TEST(Keyboard, TabReachesEveryButtonAndTheListAndAClickTakesNoFocus) {
    Bed bed;
    ASSERT_TRUE(uitest::ShowAndActivate(&bed.window));
    // Activated without a focus: the list has it (not the first button, which Space would press).
    EXPECT_TRUE(bed.list->hasFocus());
    QTest::mouseClick(bed.second, Qt::LeftButton);
    EXPECT_EQ(bed.pressed["Second"], 1);
    EXPECT_TRUE(bed.list->hasFocus()) << "a click leaves the focus where it was";
    // Tab leaves the list (it does not walk its cells) and goes round every control.
    std::vector<QWidget*> reached;
    for (int i = 0; i < 4; ++i) {
        Press(Qt::Key_Tab);
        reached.push_back(QApplication::focusWidget());
    }
    const std::vector<QWidget*> order = {bed.second, bed.third, bed.first, bed.list};
    EXPECT_EQ(reached, order);
    Press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), bed.first);
}

TEST(Keyboard, SpaceAndReturnPressTheFocusedButtonOnceAndNotADisabledOne) {
    Bed bed;
    ASSERT_TRUE(uitest::ShowAndActivate(&bed.window));
    bed.third->setFocus(Qt::TabFocusReason);
    Press(Qt::Key_Space);
    Press(Qt::Key_Return);
    Press(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(bed.pressed["Third"], 3);
    // A key held down presses once.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ", true);
    QApplication::sendEvent(bed.third, &repeat);
    EXPECT_EQ(bed.pressed["Third"], 3);
    bed.third->setEnabled(false);
    EXPECT_FALSE(bed.third->pressByKey());
    EXPECT_EQ(bed.pressed["Third"], 3);
}

TEST(Keyboard, ReturnAndEscapeThatNoControlTakesPressTheDefaultAndCancelButtons) {
    Bed bed;
    bed.window.setDefaultButton(bed.second);
    bed.window.setCancelButton(bed.third);
    ASSERT_TRUE(uitest::ShowAndActivate(&bed.window));
    ASSERT_TRUE(bed.list->hasFocus());
    Press(Qt::Key_Return);
    Press(Qt::Key_Escape);
    EXPECT_EQ(bed.pressed["Second"], 1);
    EXPECT_EQ(bed.pressed["Third"], 1);
    // A focused button takes Return itself.
    bed.first->setFocus(Qt::TabFocusReason);
    Press(Qt::Key_Return);
    EXPECT_EQ(bed.pressed["First"], 1);
    EXPECT_EQ(bed.pressed["Second"], 1);
    // A hidden default button is not pressed; none set: Return does nothing.
    bed.list->setFocus(Qt::TabFocusReason);
    bed.second->setHidden(true);
    Press(Qt::Key_Return);
    bed.window.setCancelButton(nullptr);
    Press(Qt::Key_Escape);
    EXPECT_EQ(bed.pressed["Second"], 1);
    EXPECT_EQ(bed.pressed["Third"], 1);
}

TEST(Keyboard, AWindowOfButtonsAloneTakesTheKeysItselfAndShowsNoRingUntilTab) {
    kit::Window window(kit::MakeSize(200, 100));
    auto* ok = new kit::Button(MakeRect(100, 10, 80, 30));
    ok->setTitle("OK");
    int pressed = 0;
    ok->setAction([&] { ++pressed; });
    window.contentView()->addSubview(ok);
    window.setDefaultButton(ok);
    window.setCancelButton(ok);
    ASSERT_TRUE(uitest::ShowAndActivate(&window));
    EXPECT_EQ(QApplication::focusWidget(), &window);
    EXPECT_EQ(RingPixels(window.grab().toImage()), 0);
    Press(Qt::Key_Escape);
    EXPECT_EQ(pressed, 1);
    Press(Qt::Key_Tab);
    ASSERT_TRUE(ok->hasFocus());
    ASSERT_NE(ok->focusRing(), nullptr);
    EXPECT_TRUE(ok->focusRing()->isVisible());
    // The ring runs round the button just outside its frame (it shows on a button of any colour), and
    // nowhere else.
    const QImage shot = window.grab().toImage();
    const QRect frame(ok->mapTo(&window, QPoint(0, 0)), ok->size());
    const int outset = int(kit::kFocusRingGap + kit::kFocusRingWidth);
    const QRect around = frame.adjusted(-outset, -outset, outset, outset);
    const int inRing = RingPixels(shot.copy(around)) - RingPixels(shot.copy(frame));
    EXPECT_GT(inRing, 2 * (frame.width() + frame.height()));
    EXPECT_EQ(RingPixels(shot), RingPixels(shot.copy(around))) << "nothing beyond the ring";
    EXPECT_EQ(QColor(shot.pixel(frame.center().x(), around.top())), kit::FocusRingColor());
    Press(Qt::Key_Space);
    EXPECT_EQ(pressed, 2);
    ok->clearFocus();
    EXPECT_FALSE(ok->focusRing()->isVisible());
}

// Ring pixels along the four edges of a list's rows (its viewport), in window coordinates.
int ListEdgeRingPixels(const QImage& shot, const kit::TableView& list, const QWidget& window) {
    const QRect rows(list.viewport()->mapTo(&window, QPoint(0, 0)), list.viewport()->size());
    int count = 0;
    for (int x = rows.left(); x <= rows.right(); ++x)
        for (int y : {rows.top(), rows.bottom()}) count += (shot.pixel(x, y) | 0xff000000u) == kit::FocusRingColor().rgb();
    for (int y = rows.top(); y <= rows.bottom(); ++y)
        for (int x : {rows.left(), rows.right()}) count += (shot.pixel(x, y) | 0xff000000u) == kit::FocusRingColor().rgb();
    return count;
}

// A list shows its ring only when the keyboard brought the focus to it (Tab, Shift+Tab, a shortcut),
// as the desktop's style shows focus: a click, the window's activation or the program giving it the
// focus draw none, so a list used with the mouse looks as it always did.
TEST(Keyboard, AListShowsItsRingOnlyWhenTheKeyboardBroughtTheFocus) {
    const struct {
        Qt::FocusReason reason;
        bool ring;
    } cases[] = {{Qt::TabFocusReason, true},     {Qt::BacktabFocusReason, true},      {Qt::ShortcutFocusReason, true},
                 {Qt::MouseFocusReason, false},  {Qt::ActiveWindowFocusReason, false}, {Qt::OtherFocusReason, false},
                 {Qt::PopupFocusReason, false}};
    for (const auto& c : cases) {
        Bed bed;
        ASSERT_TRUE(uitest::ShowAndActivate(&bed.window));
        bed.second->setFocus(Qt::OtherFocusReason);
        bed.list->setFocus(c.reason);
        ASSERT_TRUE(bed.list->hasFocus());
        uitest::ProcessEvents();
        const QImage shot = bed.window.grab().toImage();
        const QRect rows(bed.list->viewport()->mapTo(&bed.window, QPoint(0, 0)), bed.list->viewport()->size());
        const int edge = ListEdgeRingPixels(shot, *bed.list, bed.window);
        if (c.ring)
            EXPECT_GE(edge, 2 * (rows.width() + rows.height()) - 8) << c.reason << ": the ring runs round the rows";
        else
            EXPECT_EQ(RingPixels(shot), 0) << c.reason;
        // Losing the focus takes the ring away.
        bed.second->setFocus(Qt::TabFocusReason);
        uitest::ProcessEvents();
        EXPECT_EQ(ListEdgeRingPixels(bed.window.grab().toImage(), *bed.list, bed.window), 0) << c.reason;
    }
}

// Tab pressed into the list draws its ring; once the keyboard moved the focus in the window, the list
// shows its focus however it comes back to it, as the desktop's style does.
TEST(Keyboard, TabIntoTheListDrawsItsRingAndTheWindowKeepsShowingFocusAfterwards) {
    Bed bed;
    ASSERT_TRUE(uitest::ShowAndActivate(&bed.window));
    ASSERT_TRUE(bed.list->hasFocus());
    uitest::ProcessEvents();
    EXPECT_EQ(RingPixels(bed.window.grab().toImage()), 0) << "activation alone shows no focus";
    for (int i = 0; i < 4; ++i) Press(Qt::Key_Tab);  // second, third, first, the list
    ASSERT_TRUE(bed.list->hasFocus());
    uitest::ProcessEvents();
    const QRect rows(bed.list->viewport()->mapTo(&bed.window, QPoint(0, 0)), bed.list->viewport()->size());
    EXPECT_GE(ListEdgeRingPixels(bed.window.grab().toImage(), *bed.list, bed.window),
              2 * (rows.width() + rows.height()) - 8);
    bed.second->setFocus(Qt::TabFocusReason);
    bed.list->setFocus(Qt::MouseFocusReason);
    uitest::ProcessEvents();
    EXPECT_TRUE(kit::ShowsKeyboardFocus(*bed.list, false));
    EXPECT_GT(ListEdgeRingPixels(bed.window.grab().toImage(), *bed.list, bed.window), 0);
}

// The controls that are not kit buttons show the same ring: a segment of a view switch reached by Tab
// (over its own edge, since its neighbours would cover a ring outside it) and a search field while it
// has the focus, however it came; the ring goes with the focus.
TEST(Keyboard, ASegmentByTabAndAFocusedSearchFieldShowTheRing) {
    kit::Window window(kit::MakeSize(400, 120));
    auto* segments = new kit::SegmentedControl(MakeRect(200, 20, 180, 30));
    segments->setSegmentCount(3);
    segments->setSelectedSegment(0);
    auto* search = new kit::SearchField(MakeRect(10, 20, 150, 24));
    auto* after = new kit::Button(MakeRect(10, 70, 80, 30));
    for (QWidget* view : std::initializer_list<QWidget*>{search, segments, after}) window.contentView()->addSubview(view);
    ASSERT_TRUE(uitest::ShowAndActivate(&window));
    auto around = [&](QWidget* control, int outset) {
        uitest::ProcessEvents();
        const QImage shot = window.grab().toImage();
        const QRect frame(control->mapTo(&window, QPoint(0, 0)), control->size());
        return RingPixels(shot.copy(frame.adjusted(-outset, -outset, outset, outset)));
    };
    QWidget* first = segments->segmentButton(0);
    const struct {
        QWidget* control;
        Qt::FocusReason reason;
        int outset;
        bool ring;
    } cases[] = {{first, Qt::TabFocusReason, 0, true},         {first, Qt::OtherFocusReason, 0, false},
                 {search, Qt::MouseFocusReason, 4, true},      {search, Qt::TabFocusReason, 4, true}};
    for (const auto& c : cases) {
        after->setFocus(Qt::OtherFocusReason);
        ASSERT_EQ(around(c.control, c.outset), 0) << c.reason;
        c.control->setFocus(c.reason);
        ASSERT_TRUE(c.control->hasFocus());
        const int perimeter = 2 * (c.control->width() + c.control->height());
        if (c.ring)
            EXPECT_GE(around(c.control, c.outset), perimeter) << c.control->objectName().toStdString() << " " << c.reason;
        else
            EXPECT_EQ(around(c.control, c.outset), 0) << c.reason;
    }
    after->setFocus(Qt::OtherFocusReason);
    EXPECT_EQ(around(search, 4), 0) << "the ring went with the focus";
}

TEST(Keyboard, ImageButtonsAndTilesSwitchedOffTakeNoKeyAndShowTheirPressedImageWhileDown) {
    kit::Window window(kit::MakeSize(300, 200));
    auto* image = new TCImageButton(MakeRect(10, 10, 18, 18));
    image->setImageFromFileNormalName("stop_normal", "stop_press", "stop_hover", "stop_disable");
    auto* tile = new DYDCustemButton(MakeRect(10, 40, 200, 72));
    tile->setButtonEnabled(true);
    int stops = 0, tiles = 0;
    image->setAction([&] { ++stops; });
    tile->setAction([&] { ++tiles; });
    window.contentView()->addSubview(image);
    window.contentView()->addSubview(tile);
    ASSERT_TRUE(uitest::ShowAndActivate(&window));

    // The pressed image while the pointer holds the button down.
    QTest::mousePress(image, Qt::LeftButton, {}, QPoint(9, 9));
    EXPECT_EQ(&image->imageToDraw(), &image->activeImage());
    QTest::mouseRelease(image, Qt::LeftButton, {}, QPoint(9, 9));
    EXPECT_EQ(stops, 1);
    EXPECT_NE(&image->imageToDraw(), &image->activeImage());

    image->setFocus(Qt::TabFocusReason);
    Press(Qt::Key_Space);
    EXPECT_EQ(stops, 2);
    // Switched off: no key presses it and Tab passes it.
    image->setButtonEnabled(false);
    Press(Qt::Key_Space);
    EXPECT_EQ(stops, 2);
    EXPECT_EQ(image->focusPolicy(), Qt::NoFocus);

    // A tile: Space flips its choice and sends the action once, as a press of the pointer does.
    tile->setFocus(Qt::TabFocusReason);
    const bool chosen = tile->isSelected();
    Press(Qt::Key_Space);
    EXPECT_EQ(tiles, 1);
    EXPECT_NE(tile->isSelected(), chosen);
    tile->setButtonEnabled(false);
    EXPECT_FALSE(tile->pressByKey());
    EXPECT_EQ(tiles, 1);
}

TEST(Keyboard, InAModalWindowOnlyTheMenuItemsThatWorkThereAnswerTheirKeys) {
    kit::Menu menu("Main");
    kit::Menu* application = new kit::Menu("App");
    kit::MenuItem* holder = menu.addItemWithTitle("App");
    menu.setSubmenu(application, holder);
    int quits = 0, minimises = 0;
    kit::MenuItem* quit = application->addItemWithTitle("Quit", [&] { ++quits; }, "q");
    quit->setWorksWhenModal(true);
    application->addItemWithTitle("Minimise", [&] { ++minimises; }, "m");
    kit::Application::shared().setMainMenu(&menu);

    kit::Window modal(kit::MakeSize(200, 100));
    auto* ok = new kit::Button(MakeRect(100, 10, 80, 30));
    modal.contentView()->addSubview(ok);
    ok->setAction([&] { kit::Application::shared().stopModalForWidget(&modal, 1); });
    QTimer::singleShot(0, [&] {
        uitest::ShowAndActivate(&modal);
        Press(Qt::Key_M, Qt::ControlModifier);
        Press(Qt::Key_Q, Qt::ControlModifier);
        ok->click();
    });
    kit::Application::shared().runModalForWindow(&modal);
    EXPECT_EQ(quits, 1) << "Ctrl+Q reaches Quit during a modal run";
    EXPECT_EQ(minimises, 0);
    // Outside a modal run every item answers.
    kit::Window plain(kit::MakeSize(200, 100));
    ASSERT_TRUE(uitest::ShowAndActivate(&plain));
    Press(Qt::Key_M, Qt::ControlModifier);
    EXPECT_EQ(minimises, 1);
    kit::Application::shared().setMainMenu(nullptr);
}

}  // namespace
