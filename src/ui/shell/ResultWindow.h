// The result window ("ExhibitionXib") as the main window drives it: made anew for every scan or
// import, given the chosen row, scan type and desktop flag before its window is first asked for, then
// told to scan (getData) or to show a loaded result (getImportData). The program fills the factory
// with the result browser's window; until then, and in tests, a double stands in.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "bridge/ResultTree/DiskVolumeNodeData.h"

namespace kit {
class Window;
}

namespace shell {

inline constexpr const char* kExhibitionNibName = "ExhibitionXib";

class IResultWindow {
public:
    virtual ~IResultWindow() = default;
    virtual void setSelectDiskVolumeData(DiskVolumeNodeData::Ptr row) = 0;
    virtual void setScanTypeNum(int type) = 0;
    virtual void setSelectDesktop(int desktop) = 0;
    // The device path of the scanned disk (the chosen disk row, or the disk row holding the chosen
    // volume): its removal stops the scan.
    virtual void setScannedDiskPath(const std::string& path) = 0;
    // The window, loaded on first access; null when it could not be made.
    virtual kit::Window* window() = 0;
    // Starts the scan of the row given.
    virtual void getData() = 0;
    // Shows the saved result being loaded from path once the load ends.
    virtual void getImportData(const std::string& path) = 0;
    // Forgets a load that failed.
    virtual void clearImportData() = 0;
};

using ResultWindowFactory = std::function<std::unique_ptr<IResultWindow>()>;

// The factory the main window asks for each new result window; none makes nothing.
void SetResultWindowFactory(ResultWindowFactory factory);
std::unique_ptr<IResultWindow> MakeResultWindow();

// The diskPath() of the disk row among rows that is chosen or holds chosen; chosen's own when no row
// does (an image opened as a disk), empty for none.
std::string ScannedDiskPath(const DiskVolumeNodeData::Rows& rows, const DiskVolumeNodeData* chosen);

}  // namespace shell
