// The main window ("MainXib"): a wizard of two pages sliding within one window, the file-type page and
// the device page. Next asks the operations layer for the devices and always shows the device page
// (where a disk image can be opened instead). A scan start closes the window and hands the chosen row,
// scan type and desktop flag to a new result window, which starts the scan 0.3 s later. The title bar
// holds the import of a saved result (modal progress window, hidden result window shown on success)
// and About.
#pragma once

#include <QStringList>
#include <memory>
#include <string>

#include "bridge/ResultTree/DiskVolumeNodeData.h"
#include "ui/kit/TextField.h"
#include "ui/kit/WindowController.h"
#include "ui/shell/KXSelectDiskViewController.h"
#include "ui/shell/KXSelectTypeViewController.h"
#include "ui/shell/ResultWindow.h"
#include "ui/shell/RootWindow.h"

class TCImageButton;
class TCImageWindow;

namespace shell {

inline constexpr const char* kMainNibName = "MainXib";

namespace main_layout {
inline constexpr double kWidth = 916;
inline constexpr double kPageHeight = 540;
inline constexpr double kBarHeight = 50;
inline constexpr double kSlide = 916;
}  // namespace main_layout

class KXRootWindowController : public kit::WindowController,
                               public kit::WindowDelegate,
                               public IRootWindow,
                               public KXSelectTypeViewControllerDelegate,
                               public KXSelectDiskViewControllerDelegate {
public:
    KXRootWindowController();
    ~KXRootWindowController() override;

    // Registers "MainXib" and the nibs of its pages and windows.
    static void RegisterNib();

    // IRootWindow.
    kit::Window* window() override { return kit::WindowController::window(); }
    void showWindow() override;
    void importSavedResult(const std::string& path) override;

    // Page delegates.
    void nextButtonActionWithAllTypeArr(QStringList* types) override;
    void changeScanTypeWithNum(int number) override { selectScanType = number; }
    void isSelectOffice(int flag) override { m_isSelectOffice = flag; }
    void importButtonAction() override { importButtonClick(); }
    void changeSelectDiskViewContinueButtonEnabled(DiskVolumeNodeData::Ptr row) override;
    void doubleClickedListToScan(int desktop) override;
    void backHome() override;
    void doSowExportEdiWindow() override;

    // Actions and steps of the flow.
    void selectTypesContinouButtonClick();
    void importButtonClick();
    void aboutAction();
    void closeWindow();
    void InitFinished();
    void showDetailWindow();
    void SetImportPath(const std::string& path) { rsfPath = path; }
    // Adds the disk image at path to the device list ("dmg", "img", "raw", "dd"); false when it was
    // not taken.
    bool loadEdiWithPath(const std::string& path);
    // Why a disk image could not be opened, when the file shows it (encrypted, or a compressed UDIF
    // image); empty otherwise.
    static QString RefusedImageReason(const QString& path);
    void getDataForDeletailPage();

    // A close asked by the window manager quits, as the close button does.
    bool windowShouldClose(kit::Window* window) override;
    void windowDidResize(kit::Window* window) override;

    TCImageWindow* imageWindow();
    int whichPage() const { return m_whichPage; }
    u32 selectValues() const { return m_selectValues; }
    const DiskVolumeNodeData::Ptr& selectVolumeData() const { return m_selectVolumeData; }
    KXSelectTypeViewController* selectTypeVC() const { return m_selectTypeVC.get(); }
    KXSelectDiskViewController* selectDiskVC() const { return m_selectDiskVC.get(); }
    IResultWindow* deletailWC() const { return m_deletailWC.get(); }

    int selectScanType = 1;
    int selectDesktop = 0;
    std::string rsfPath;
    std::string importFilePath;

    // Outlets (the nib's builder) and the title-bar buttons.
    kit::Label* titleLabel = nullptr;
    TCImageButton* backHomeButton = nullptr;
    TCImageButton* continueButton = nullptr;
    kit::Label* backLabel = nullptr;
    kit::Label* continueLabel = nullptr;
    TCImageButton* aboutButton = nullptr;
    TCImageButton* importButton = nullptr;
    // Drops the main menu down (shell/MainMenuButton.h).
    TCImageButton* menuButton = nullptr;

protected:
    void windowDidLoad() override;

private:
    void getDiskData();
    void buildTileBarView();
    void buildFristPageView();
    void startScan();
    void runImport();
    void placeResultWindow();
    // Where a page stands: slot 0 shown, in the middle of the content; -1 and 1 out of sight to the
    // left and right.
    kit::Point pageOrigin(int slot);
    // Puts the pages where the page flow has them, for the window's size now.
    void placePages();
    void animationContinueView(kit::View* first, kit::View* second);
    void animationBackView(kit::View* first, kit::View* second);
    void observeShowDetailWindow();

    std::unique_ptr<KXSelectTypeViewController> m_selectTypeVC;
    std::unique_ptr<KXSelectDiskViewController> m_selectDiskVC;
    std::unique_ptr<IResultWindow> m_deletailWC;
    QStringList* m_allTypeArr = nullptr;
    DiskVolumeNodeData::Ptr m_selectVolumeData;
    int m_whichPage = 1;
    u32 m_selectValues = 0;
    int m_isSelectOffice = 1;
};

}  // namespace shell
