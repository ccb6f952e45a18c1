// The notice shown in place of a scan when the chosen disk cannot be opened ("APFSScanWindowController"):
// on this system that means the program may not read the device node, so it says how to get the right
// (run as root, or as a member of the disk group) and links to the help page ("APFS_HELP_URL") when one
// is configured. Modal; closing it returns to the device page.
#pragma once

#include "ui/controls/TCImageButton.h"
#include "ui/windows/FadingWindowController.h"

namespace shell {

inline constexpr const char* kAPFSNibName = "APFSScanWindowController";

class APFSScanWindowController : public windows::FadingWindowController {
public:
    APFSScanWindowController();

    static void RegisterNib();

    void okButtonAction() { closeWindow(); }
    void linkButtonAction();

    kit::Label* textField = nullptr;
    kit::Label* textField1 = nullptr;
    kit::Label* actualizarLabel = nullptr;
    kit::View* actualizarLine = nullptr;
    KXHandButton* actualizarButton = nullptr;
    KXHandButton* actuButton = nullptr;

protected:
    void windowDidLoad() override;
};

}  // namespace shell
