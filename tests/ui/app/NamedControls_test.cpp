// Every control a nib builds has two names: its object name, unique among the controls of its window,
// by which the test build's driver finds it, and its accessible name, its localised title. The check
// loads the window (or view) of every nib the program registers and walks its controls; it also finds
// an unnamed control, a name given twice and a control without an accessible name. And every target a
// step script may name finds exactly one widget of its kind in the program's windows.
#include <cxxabi.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QLineEdit>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "program/NamedWidgets.h"
#include "program/StepScript.h"
#include "uisupport/KitDemoWindowController.h"
#include "ui/app/ResultWindowAdapter.h"
#include "ui/browser/CoverFlowView.h"
#include "ui/browser/KXDeletailWindowController.h"
#include "ui/browser/SpacePreviewWindow.h"
#include "ui/controls/CNGridView.h"
#include "ui/kit/Button.h"
#include "ui/kit/ControlNames.h"
#include "ui/kit/ImageView.h"
#include "ui/kit/OutlineView.h"
#include "ui/kit/SegmentedControl.h"
#include "ui/kit/TextField.h"
#include "ui/kit/WindowController.h"
#include "ui/shell/APFSScanWindowController.h"
#include "ui/shell/KXCheckUpdateWindowController.h"
#include "ui/shell/WizardTestSupport.h"
#include "ui/windows/KXAboutWindowController.h"
#include "ui/windows/KXDeepScanViewController.h"
#include "ui/windows/KXProgressWindow.h"
#include "ui/windows/KXScanEndSaveWindowController.h"
#include "ui/windows/KXShowScanProgressWindowController.h"
#include "uisupport/FakeServices.h"

namespace {

using testbuild::TargetKind;
using wizardtest::Disk;

// The widgets a user acts on: buttons, text and search fields, segmented controls, outlines and tables,
// and the result window's thumbnail grid and cover flow, which take clicks and keys.
bool IsControl(const QWidget* widget) {
    return dynamic_cast<const kit::Button*>(widget) || dynamic_cast<const kit::TextField*>(widget) ||
           dynamic_cast<const kit::SegmentedControl*>(widget) || dynamic_cast<const kit::OutlineView*>(widget) ||
           dynamic_cast<const kit::TableView*>(widget) || dynamic_cast<const CNGridView*>(widget) ||
           dynamic_cast<const CoverFlowView*>(widget);
}

std::string ClassOf(const QWidget* widget) {
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(*widget).name(), nullptr, nullptr, &status);
    const std::string readable = status == 0 && name ? name : typeid(*widget).name();
    std::free(name);
    return readable;
}

// What is wrong with the names of the controls under root: one line per fault.
std::vector<std::string> NamingFaults(const QWidget* root) {
    std::vector<std::string> faults;
    std::map<QString, int> uses;
    for (const QWidget* control : root->findChildren<QWidget*>()) {
        if (!IsControl(control)) continue;
        const QString name = control->objectName();
        const auto* button = qobject_cast<const QAbstractButton*>(control);
        const std::string what = name.isEmpty() ? "a " + ClassOf(control) + " \"" +
                                                      (button ? button->text() : QString()).toStdString() + "\""
                                                : "\"" + name.toStdString() + "\"";
        if (name.isEmpty())
            faults.push_back(what + " has no object name");
        else if (++uses[name] == 2)
            faults.push_back(what + " names two controls");
        if (control->accessibleName().isEmpty()) faults.push_back(what + " has no accessible name");
    }
    return faults;
}

TEST(NamedControls, TheCheckFindsAnUnnamedControlANameGivenTwiceAndAMissingAccessibleName) {
    kit::View root(kit::MakeRect(0, 0, 200, 100));
    auto add = [&root](const char* name, const QString& title) {
        auto* button = new kit::Button(kit::MakeRect(0, 0, 20, 20));
        button->setTitle(title);
        kit::NameControl(button, QString::fromLatin1(name), title);
        root.addSubview(button);
        return button;
    };
    add("okButton", QStringLiteral("OK"));
    // Labels and plain views are not controls.
    root.addSubview(new kit::Label(kit::MakeRect(0, 0, 20, 20), QStringLiteral("text")));
    root.addSubview(new kit::View(kit::MakeRect(0, 0, 20, 20)));
    EXPECT_EQ(NamingFaults(&root), std::vector<std::string>{});

    add("", QStringLiteral("Nameless"));
    add("okButton", QStringLiteral("OK again"));
    add("mute", QString());
    EXPECT_EQ(NamingFaults(&root),
              (std::vector<std::string>{"a kit::Button \"Nameless\" has no object name",
                                        "\"okButton\" names two controls", "\"mute\" has no accessible name"}));
}

// Every window of the program, loaded with its controls: the wizard on its device page (both pages in
// the main window), the result window, the recovery's and the shell's windows, the preview, the demo.
struct ProgramWindows {
    ProgramWindows() {
        app::InstallWizardWindows();
        for (auto* registerNib :
             {&shell::KXCheckUpdateWindowController::RegisterNib, &windows::KXAboutWindowController::RegisterNib,
              &shell::APFSScanWindowController::RegisterNib, &windows::KXProgressWindow::RegisterNib,
              &windows::KXDeepScanViewController::RegisterNib, &windows::KXShowScanProgressWindowController::RegisterNib,
              &windows::KXScanEndSaveWindowController::RegisterNib, &windows::KXScanNotEndSaveWindowController::RegisterNib,
              &SpacePreviewWindow::RegisterNib, &KitDemoWindowController::RegisterNib})
            registerNib();
        bed.controller.SetDeviceRows({Disk("Stick", 2000000, {{"A", 1000000}, {"B", 1000000}})});
        shell::KXRootWindowController& main = bed.open();
        bed.next();
        shown = {{"MainXib", main.window()},
                 {"TypeXib", main.selectTypeVC()->view()},
                 {"ListDiskXib", main.selectDiskVC() ? main.selectDiskVC()->view() : nullptr},
                 {"ExhibitionXib", result.window()},
                 {"SpacePreviewWindow", preview.window()},
                 {"APFSScanWindowController", notice.window()},
                 {"ProgressXib", progress.window()},
                 {"DeepScanVC", hint.view()},
                 {"UpdateVersionXib", update.window()},
                 {"AboutWindowXib", about.window()},
                 {"ScanProgressWC", recovery.window()},
                 {"EndSaveWC", end.window()},
                 {"NotEndSaveWC", notEnd.window()},
                 {"KitDemoXib", demo.window()}};
    }

    wizardtest::WizardBed bed;
    uitest::RecordingFetcher fetcher;
    KXDeletailWindowController result;
    SpacePreviewWindow preview;
    shell::APFSScanWindowController notice;
    windows::KXProgressWindow progress;
    windows::KXDeepScanViewController hint;
    shell::KXCheckUpdateWindowController update;
    windows::KXAboutWindowController about;
    windows::KXShowScanProgressWindowController recovery;
    windows::KXScanEndSaveWindowController end;
    windows::KXScanNotEndSaveWindowController notEnd;
    KitDemoWindowController demo;
    // Nib name -> its window, or its view for a view controller's nib.
    std::map<std::string, QWidget*> shown;
};

TEST(NamedControls, EveryControlOfEveryNibHasAnObjectNameUniqueInItsWindowAndAnAccessibleName) {
    ProgramWindows windows;
    for (const QString& nib : kit::RegisteredNibNames())
        EXPECT_TRUE(windows.shown.count(nib.toStdString()))
            << nib.toStdString() << " is registered but not checked here";
    for (const auto& [nib, root] : windows.shown) {
        SCOPED_TRACE(nib);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->objectName().toStdString(), nib) << "a loaded window or view is known by its nib's name";
        EXPECT_EQ(NamingFaults(root), std::vector<std::string>{});
    }
}

TEST(NamedControls, EveryTargetOfTheStepScriptsFindsOneWidgetOfItsKind) {
    ProgramWindows windows;
    const std::vector<testbuild::Target> targets = testbuild::KnownTargets();
    ASSERT_GE(targets.size(), 40u);
    for (const testbuild::Target& target : targets) {
        SCOPED_TRACE(target.name + " at " + target.path);
        std::string ambiguity;
        QWidget* widget = testbuild::FindNamed(target.path, &ambiguity);
        EXPECT_EQ(ambiguity, "");
        ASSERT_NE(widget, nullptr);
        switch (target.kind) {
            case TargetKind::Window:
                EXPECT_TRUE(widget->isWindow());
                break;
            case TargetKind::View:
                // An item view, or the result window's grid of thumbnails or cover flow.
                EXPECT_TRUE(qobject_cast<QAbstractItemView*>(widget) || dynamic_cast<CNGridView*>(widget) ||
                            dynamic_cast<CoverFlowView*>(widget))
                    << ClassOf(widget);
                break;
            case TargetKind::Row:
                EXPECT_NE(qobject_cast<QAbstractItemView*>(widget), nullptr);
                break;
            case TargetKind::Control:
                EXPECT_FALSE(widget->isWindow());
                EXPECT_TRUE(qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget) ||
                            dynamic_cast<kit::ImageView*>(widget))
                    << ClassOf(widget);
                break;
        }
    }
}

TEST(NamedControls, AWindowOfTheNameThatIsShownCountsAndTwoShownOfOneNameAreNoTarget) {
    kit::Window hidden(kit::MakeSize(100, 100));
    hidden.setObjectName(QStringLiteral("TestWindowXib"));
    auto* hiddenButton = new kit::Button(kit::MakeRect(0, 0, 20, 20));
    hiddenButton->setObjectName(QStringLiteral("okButton"));
    hidden.contentView()->addSubview(hiddenButton);
    // One window of the name: it counts, shown or not.
    EXPECT_EQ(testbuild::FindNamed("TestWindowXib/okButton"), hiddenButton);
    EXPECT_EQ(testbuild::FindNamed("TestWindowXib/noButton"), nullptr);
    EXPECT_EQ(testbuild::FindNamed("NoWindowXib/okButton"), nullptr);

    kit::Window shown(kit::MakeSize(100, 100));
    shown.setObjectName(QStringLiteral("TestWindowXib"));
    auto* page = new kit::View(kit::MakeRect(0, 0, 100, 100));
    page->setObjectName(QStringLiteral("PageXib"));
    shown.contentView()->addSubview(page);
    auto* shownButton = new kit::Button(kit::MakeRect(0, 0, 20, 20));
    shownButton->setObjectName(QStringLiteral("okButton"));
    page->addSubview(shownButton);
    ASSERT_TRUE(uitest::ShowAndActivate(&shown));
    // Of two, the shown one; through the page or straight to the control.
    EXPECT_EQ(testbuild::FindNamed("TestWindowXib/okButton"), shownButton);
    EXPECT_EQ(testbuild::FindNamed("TestWindowXib/PageXib/okButton"), shownButton);

    // Two shown controls of one name in a window: none, and the reason.
    auto* twin = new kit::Button(kit::MakeRect(30, 0, 20, 20));
    twin->setObjectName(QStringLiteral("okButton"));
    shown.contentView()->addSubview(twin);
    uitest::ProcessEvents();
    std::string ambiguity;
    EXPECT_EQ(testbuild::FindNamed("TestWindowXib/okButton", &ambiguity), nullptr);
    EXPECT_EQ(ambiguity, "2 shown widgets are named \"okButton\"");
    // One of them hidden: the shown one.
    twin->setHidden(true);
    EXPECT_EQ(testbuild::FindNamed("TestWindowXib/okButton"), shownButton);
}

}  // namespace
