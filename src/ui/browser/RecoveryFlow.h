// The result window's recovery: the destination sheet and its checks (writable, not on the scanned
// device, room for the ticked bytes and 5 % more), the start of the recovery of the shown tree's
// ticked files, the progress window driven from "DoRecovery" in a nested modal run, and the end
// windows with the numbers the recovery operation kept.
#pragma once

#include <memory>
#include <string>

#include "ui/kit/Geometry.h"
#include "ui/windows/KXShowScanProgressWindowController.h"

class ResultTreesPane;
namespace kit {
class Button;
class OpenPanel;
class Window;
}  // namespace kit
namespace windows {
class KXScanEndSaveWindowController;
class KXScanNotEndSaveWindowController;
}  // namespace windows

class RecoveryFlow : private windows::KXShowScanProgressWindowControllerDelegate {
public:
    // What the flow drives, built by the window's layout: the result window (its sheets' parent) and
    // the recovery button.
    struct Views {
        kit::Window* window = nullptr;
        kit::Button* recoveryButton = nullptr;
    };

    // The ticked files of the tree the trees show are recovered.
    explicit RecoveryFlow(ResultTreesPane& trees);
    ~RecoveryFlow() override;
    RecoveryFlow(const RecoveryFlow&) = delete;
    RecoveryFlow& operator=(const RecoveryFlow&) = delete;

    // Takes the views, registers the recovery windows and makes the recovery button open the
    // destination sheet.
    void setUp(const Views& views);
    // The recovery button's action: the destination sheet.
    void recoveryButtonClick();
    // The sheet's end (1: a folder was chosen, the panel's path).
    void recoverySheetEnded(int result, const std::string& path);
    void alertNoCompetence();
    void alertSameDevice();
    void alertNoLeakOfSpace();
    // Starts the recovery of the ticked files of the shown tree into the chosen folder.
    void startRecovery();
    // "DoRecovery": drives the progress window and handles the end once.
    void recoveryAction();
    // The progress window's codes: 1 makes the recovery follow its face, any other stops it.
    void stopButtonAction(int code) override;
    void showRecoveryEndWindow();
    void showRecoveryNotEndWindow();

    // The destination sheet's frame, kept between presses.
    kit::Rect recoverySheetFrame() const { return m_rectNew; }
    const std::string& recoverySavePathStr() const { return m_recoverySavePathStr; }
    // The running recovery's progress window and the last end windows (null when none).
    windows::KXShowScanProgressWindowController* recoveryProgressWindow() const { return m_recoveryProgressWindow.get(); }
    windows::KXScanEndSaveWindowController* scanEndSaveWC() const { return m_scanEndSaveWC.get(); }
    windows::KXScanNotEndSaveWindowController* scanNotEndSaceWC() const { return m_scanNotEndSaceWC.get(); }

private:
    ResultTreesPane& m_trees;
    Views m_views;
    std::unique_ptr<kit::OpenPanel> m_panel;
    kit::Rect m_rectNew{};
    std::string m_recoverySavePathStr;
    int m_isBeginRecovery = 0;
    int m_isFinishRecovery = 0;
    int m_isRecoveryEndSHowWindow = 0;
    std::unique_ptr<windows::KXShowScanProgressWindowController> m_recoveryProgressWindow;
    std::unique_ptr<windows::KXScanEndSaveWindowController> m_scanEndSaveWC;
    std::unique_ptr<windows::KXScanNotEndSaveWindowController> m_scanNotEndSaceWC;
};
