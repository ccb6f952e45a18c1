// The recovery's end windows: "EndSaveWC" after a recovery that ran to its end, "NotEndSaveWC" after
// the user stopped it. Both show the destination folder as a blue underlined link that opens it in
// the file manager, and the exact numbers of files recovered, failed and skipped.
#pragma once

#include <string>

#include "engine/Common/Types.h"
#include "ui/windows/FadingWindowController.h"

namespace kit {
class Button;
}

namespace windows {

inline constexpr const char* kEndSaveNibName = "EndSaveWC";
inline constexpr const char* kNotEndSaveNibName = "NotEndSaveWC";

namespace recovery_end_layout {
inline constexpr double kWidth = 460;
inline constexpr double kHeight = 220;
inline constexpr double kBarHeight = 40;
}  // namespace recovery_end_layout

// The colour of the destination link.
QColor RecoveryPathLinkColour();

// What the two windows share: the bar, the path link and its opening, OK and the close button's fade.
class RecoveryEndWindowController : public FadingWindowController {
public:
    using FadingWindowController::FadingWindowController;

    // Opens the destination (nothing for an empty one); the opener's refusal is not reported.
    void jumpToSavePath();
    // Ends the modal run and closes at once.
    void okButtonAction();
    // The bar's close button fades the window out first.
    void closeWindow() override;

    // Outlets set by the nib's builders.
    kit::Label* savePathLabel = nullptr;
    kit::Label* countsLabel = nullptr;
    kit::Button* okButton = nullptr;

protected:
    // The bar, OK and the path link of path.
    void setUpEndWindow(const std::string& path);
    std::string m_linkedPath;
};

class KXScanEndSaveWindowController : public RecoveryEndWindowController {
public:
    KXScanEndSaveWindowController();
    static void RegisterNib();

    // Set before the window is loaded.
    void setSavePathStr(const std::string& path) { m_savePathStr = path; }
    const std::string& savePathStr() const { return m_savePathStr; }
    // guessed: files copied from where their bytes were guessed to lie (not among the recovered).
    void setRecoveryCounts(u64 recovered, u64 failed, u64 skipped, u64 guessed = 0);
    // The source stopped answering (reason: the system's words) and the recovery ended there: the
    // title and the line above the folder say so. Empty: it ran to its end.
    void setSourceStopped(const std::string& reason);

    kit::Label* recoveryEndTitle = nullptr;
    kit::Label* recoveryEndNode = nullptr;

    void awakeFromNib() override;

protected:
    void windowDidLoad() override;

private:
    std::string m_savePathStr;
    u64 m_recovered = 0, m_failed = 0, m_skipped = 0, m_guessed = 0;
    std::string m_sourceStopped;
};

class KXScanNotEndSaveWindowController : public RecoveryEndWindowController {
public:
    KXScanNotEndSaveWindowController();
    static void RegisterNib();

    // After the window is loaded: the files recovered until the stop (an exact count) and the destination.
    void changeRecoveryFilesPoint(u64 count, const std::string& savePath);
    void setFailedAndSkipped(u64 failed, u64 skipped);
    const std::string& savePtahStr() const { return m_linkedPath; }

    kit::Label* showRecoveryNoteLabel = nullptr;

    void awakeFromNib() override;

protected:
    void windowDidLoad() override;
};

}  // namespace windows
