// The layering check that the test command runs over the includes as the compiler reads them: quiet on a
// tree that keeps the layers, and failing, naming the file, on each include planted against a rule (a
// planted include of the bridge closes a cycle with the clean tree's own includes), however the line
// is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ScriptCheck.h"

namespace {

using scriptcheck::Outcome;

Outcome CheckLayers(const std::filesystem::path& root) { return scriptcheck::Run("check-layers", root); }

void Write(const std::filesystem::path& path, const std::string& text) { scriptcheck::Write(path, text); }

// A small tree whose includes all go the allowed way.
void CleanTree(const std::filesystem::path& root) {
    Write(root / "src/engine/Common/Types.h", "#pragma once\n#include <cstdint>\n");
    Write(root / "src/engine/DeviceRecords/IDeviceData.h",
          "#include \"engine/Common/Types.h\"\n#include \"engine/DeviceRecords/DeviceInfoStructs.h\"\n");
    Write(root / "src/engine/StorageDevice/Device.cpp",
          "#include \"engine/DeviceRecords/IDeviceData.h\"\n#include \"platform/disks/BlockDevice.h\"\n");
    Write(root / "src/engine/EnumDevice/Enum.cpp",
          "#include \"engine/StorageDevice/IStorageDevice.h\"\n"
          "#include \"engine/PartitionTableAnalyze/PartitionTableAnalyze.h\"\n");
    Write(root / "src/engine/Utility/FileNode.cpp", "#include \"engine/Utility/FileNode.h\"\n");
    // The engine's own order: searchers over their libraries over the data recovery.
    Write(root / "src/engine/NTFSSearch/Searcher.cpp",
          "#include \"engine/NTFSLib/NTFSFileRecord.h\"\n#include \"engine/DataRecovery/IFileReader.h\"\n");
    Write(root / "src/engine/NTFSLib/CompressFileReader.h", "#include \"engine/DataRecovery/FileReader.h\"\n");
    Write(root / "src/engine/HFSPlusLib/Reader.h", "#include \"engine/DataRecovery/IFileReader.h\"\n");
    Write(root / "src/engine/DataRecovery/FileReader.cpp",
          "#include \"engine/DataRecovery/FileReader.h\"\n#include \"engine/Utility/FileNode.h\"\n");
    Write(root / "src/engine/DirectoryTreeBuilder/Trash.cpp",
          "#include \"engine/DataRecovery/FileReader.h\"\n#include \"engine/Utility/FileNode.h\"\n");
    Write(root / "src/platform/disks/BlockDevice.cpp",
          "#include \"platform/disks/BlockDevice.h\"\n#include <vector>\n");
    Write(root / "src/bridge/Operation/Op.cpp",
          "#include \"engine/Common/Types.h\"\n#include \"platform/foundation/X.h\"\n");
    // The windows' folders: the kit over Qt and the platform, the controls over the kit, the shared
    // windows over both, the shell and the browser over those and the bridge, the program over all.
    // The bridge's folders, each including only folders below it; the notification names serve all.
    Write(root / "src/bridge/Utilities/KXUIPublic.cpp", "#include \"bridge/Utilities/KXUIPublic.h\"\n");
    Write(root / "src/bridge/Utilities/UINotifications.h", "#pragma once\n#include <string>\n");
    Write(root / "src/bridge/Device/USBNotifier.cpp",
          "#include \"bridge/Dispatch/WorkerRegistry.h\"\n#include \"bridge/Utilities/UINotifications.h\"\n");
    Write(root / "src/bridge/ResultTree/KXTypeMgr.cpp", "#include \"bridge/ResultTree/IScanResults.h\"\n");
    Write(root / "src/bridge/Scan/KXUIScan.cpp",
          "#include \"bridge/Device/KXUIDeviceData.h\"\n#include \"bridge/Operation/KXUIOperation.h\"\n");
    // Relative includes are resolved against the including folder: these reach below or beside it.
    Write(root / "src/bridge/Recovery/KXUIRecovery.cpp",
          "#include \"bridge/Scan/KXUIScan.h\"\n#include \"../Scan/KXUIScanTypes.h\"\n#include \"KXUIRecovery.h\"\n"
          "#include \"./KXUIRecoveryState.h\"\n");
    Write(root / "src/bridge/Controller/KXUIController.cpp",
          "#include \"bridge/Recovery/KXUIRecovery.h\"\n#include \"bridge/SaveRestore/RestoreScanSink.h\"\n");
    Write(root / "src/bridge/Session/ScanSession.cpp", "#include \"bridge/Controller/KXUIControllerState.h\"\n");
    Write(root / "src/bridge/UIController/UIControllerAdapter.cpp",
          "#include \"bridge/Session/ScanSession.h\"\n#include \"bridge/UIController/IUIController.h\"\n");
    Write(root / "src/ui/kit/Window.cpp",
          "#include <QWidget>\n#include <QtCore/QString>\n#include \"platform/foundation/PictureSeams.h\"\n");
    Write(root / "src/ui/controls/TCImageWindow.cpp",
          "#include \"ui/kit/Window.h\"\n#include \"bridge/ResultTree/OpNodeData.h\"\n");
    Write(root / "src/ui/windows/KXProgressWindow.cpp",
          "#include \"ui/controls/TCImageWindow.h\"\n#include \"bridge/UIController/IUIController.h\"\n");
    Write(root / "src/ui/shell/KXRootWindowController.cpp",
          "#include \"ui/windows/KXProgressWindow.h\"\n#include \"ui/shell/KXCustomOutlineView.h\"\n");
    Write(root / "src/ui/browser/ExportFlow.cpp",
          "#include \"ui/windows/KXProgressWindow.h\"\n#include \"ui/controls/TCImageButton.h\"\n"
          "#include \"bridge/Operation/Op.h\"\n");
    Write(root / "src/ui/app/CompositionRoot.cpp",
          "#include \"ui/shell/KXRootWindowController.h\"\n#include \"ui/browser/KXDeletailWindowController.h\"\n");
    Write(root / "tools/brelvox-scan/main.cpp", "#include \"ScanRun.h\"\n#include \"engine/Common/Types.h\"\n");
}

}  // namespace

TEST(CheckLayers, PassesAKeptTreeAndFailsOnEachPlantedInclude) {
    {
        testsupport::TempDir dir;
        CleanTree(dir.path());
        const Outcome run = CheckLayers(dir.path());
        EXPECT_EQ(run.status, 0) << run.output;
    }
    const struct {
        const char* file;
        const char* include;
    } planted[] = {
        {"src/engine/FATLib/FATTable.cpp", "#include \"bridge/Operation/KXUIOperation.h\""},
        {"src/engine/Common/Types.h", "#include \"ui/kit/Window.h\""},
        {"src/engine/RAWSearch/Core/Table.cpp", "#include \"tools/brelvox-scan/ScanRun.h\""},
        {"src/platform/disks/BlockDevice.cpp", "#include \"engine/Common/Types.h\""},
        {"src/platform/foundation/Queue.cpp", "  #  include \"bridge/Notify/Center.h\""},
        {"src/bridge/Operation/Op.cpp", "#include \"ui/browser/ResultWindow.h\""},
        {"src/bridge/Operation/Op.cpp", "#include <QObject>"},
        {"src/engine/Common/Types.h", "#include <QtCore/QString>"},
        {"tools/brelvox-scan/main.cpp", "#include <QCoreApplication>"},
        {"src/engine/DeviceRecords/IDeviceData.h", "#include \"engine/StorageDevice/IStorageDevice.h\""},
        {"src/engine/StorageDevice/Device.cpp", "#include \"engine/EnumDevice/IDeviceData.h\""},
        {"src/engine/StorageDevice/Device.h", "#include \"engine/PartitionTableAnalyze/PartitionEntry.h\""},
        {"src/engine/PartitionTableAnalyze/Chain.cpp", "#include \"engine/EnumDevice/RecordText.h\""},
        {"src/engine/Utility/FileNode.cpp", "#include \"engine/FATLib/FATFileNode.h\""},
        {"src/engine/Utility/FileNode.cpp", "#include \"engine/RAWSearch/Core/RawFileInfo.h\""},
        // The data recovery reaches no file system's headers (the cycle with NTFSLib stays ended).
        {"src/engine/DataRecovery/FileReader.cpp", "#include \"engine/NTFSLib/NTFSFileNode.h\""},
        {"src/engine/DataRecovery/ResidentData.cpp", "#include \"engine/NTFSLib/ResidentDataStream.h\""},
        {"src/engine/DataRecovery/FileReader.cpp", "#include \"engine/HFSPlusLib/HFSPlusFileNode.h\""},
        {"src/engine/DataRecovery/FileReader.cpp", "#include \"engine/APFS/APFSFileNode.h\""},
        // A library includes no searcher.
        {"src/engine/NTFSLib/CompressFileReader.h", "#include \"engine/NTFSSearch/NTFSSearchController.h\""},
        {"src/engine/HFSPlusLib/Reader.h", "#include \"engine/HFSPlusSearch/HFSPlusCompleteSearcher.h\""},
        {"src/engine/FATLib/FATTable.cpp", "#include \"engine/FATSearch/FATCompleteFSearcher.h\""},
        // The tree builder names no file system.
        {"src/engine/DirectoryTreeBuilder/Trash.cpp", "#include \"engine/EXFatSearch/ExFatFileNode.h\""},
        {"src/engine/DirectoryTreeBuilder/Trash.cpp", "#include \"engine/NTFSLib/FileReaderEx.h\""},
        {"src/engine/DirectoryTreeBuilder/Recycler.cpp", "#include \"engine/FATLib/FATFileNode.h\""},
        // The kit includes no other ui folder and no bridge or engine header (the seams it implements
        // are the platform's).
        {"src/ui/kit/Window.cpp", "#include \"bridge/ResultTree/IIconProvider.h\""},
        {"src/ui/kit/ImageDecoder.h", "#include \"bridge/Preview/IImageDecoder.h\""},
        {"src/ui/kit/Window.cpp", "#include \"engine/Common/Types.h\""},
        {"src/ui/kit/Window.cpp", "#include \"ui/controls/TCImageWindow.h\""},
        {"src/ui/kit/Image.cpp", "#include \"ui/browser/KXDeletailWindowController.h\""},
        // The controls include no shared window, shell or browser header.
        {"src/ui/controls/TCImageWindow.cpp", "#include \"ui/windows/FadingWindowController.h\""},
        {"src/ui/controls/TCImageWindow.cpp", "#include \"ui/shell/KXRootWindowController.h\""},
        {"src/ui/controls/CNGridView.h", "#include \"ui/browser/ResultGridPane.h\""},
        // The shared windows include neither the shell nor the browser.
        {"src/ui/windows/KXProgressWindow.cpp", "#include \"ui/shell/KXAppDelegate.h\""},
        {"src/ui/windows/KXProgressWindow.cpp", "#include \"ui/browser/ExportFlow.h\""},
        // The shell and the browser include nothing of each other, nor of the program.
        {"src/ui/shell/KXSelectDiskViewController.cpp", "#include \"ui/browser/KXCustomOutlineView.h\""},
        {"src/ui/browser/ExportFlow.cpp", "#include \"ui/shell/KXRootWindowController.h\""},
        {"src/ui/browser/RecoveryFlow.h", "#include \"ui/app/TestSwitch.h\""},
        {"src/ui/shell/KXAppDelegate.cpp", "#include \"ui/app/CompositionRoot.h\""},
        // The bridge's folders form no cycle: the devices below the scan that reads them, the scan
        // below the recovery, the result-tree model below the windows' controller, the threads below
        // the controller, the utilities below all.
        {"src/bridge/Device/KXUIDeviceData.cpp", "#include \"bridge/Scan/KXUIScan.h\""},
        {"src/bridge/Scan/KXUIScan.cpp", "#include \"bridge/Recovery/KXUIRecovery.h\""},
        {"src/bridge/ResultTree/KXTypeMgr.cpp", "#include \"bridge/UIController/IUIController.h\""},
        {"src/bridge/Dispatch/ResultTreeArrays.cpp", "#include \"bridge/Controller/KXUIController.h\""},
        {"src/bridge/Utilities/KXUIPublic.cpp", "#include \"bridge/Dispatch/Clock.h\""},
        {"src/bridge/Controller/KXUIController.cpp", "#include \"bridge/Session/ScanSession.h\""},
        // The notification names that every folder may include include nothing of ours themselves.
        {"src/bridge/Utilities/UINotifications.h", "#include \"bridge/Scan/KXUIScan.h\""},
        {"src/bridge/Utilities/UINotifications.h", "#include \"bridge/Utilities/KXUIPublic.h\""},
        // Relative paths are resolved against the including file's folder, so they break the same rules.
        {"src/ui/kit/Window.cpp", "#include \"../../bridge/Controller/KXUIController.h\""},
        {"src/bridge/Scan/KXUIScan.cpp", "#include \"../Session/ScanSession.h\""},
        {"src/ui/shell/KXRootWindowController.cpp", "#include \"../browser/ResultWindow.h\""},
        {"src/ui/browser/ExportFlow.cpp", "#include \"./../shell/KXAppDelegate.h\""},
        {"src/engine/DataRecovery/FileReader.cpp", "#include \"../NTFSLib/NTFSFileNode.h\""},
        {"src/engine/Utility/FileNode.cpp", "#include \"../FATLib/../HFSPlusLib/HFSPlusFileNode.h\""},
        {"src/engine/Common/Types.h", "#include \"../../../tools/brelvox-scan/ScanRun.h\""},
        {"src/bridge/Operation/Op.cpp", "#  include \"../../ui/kit/Window.h\""},
        // The compiler's reading, not the line's text: a ".." in the middle of the path, a comment
        // before the path, a path named by a macro, a line continued with a backslash, a comment before the "#".
        {"src/engine/Common/Types.h", "#include \"engine/Common/../../bridge/Operation/Op.h\""},
        {"src/engine/FATLib/FATTable.cpp", "#include /* the operation */ \"bridge/Operation/KXUIOperation.h\""},
        {"src/platform/foundation/Queue.cpp", "#define BRELVOX_WINDOW \"ui/kit/Window.h\"\n#include BRELVOX_WINDOW"},
        {"src/bridge/Scan/KXUIScan.cpp", "#include \\\n    \"bridge/Session/ScanSession.h\""},
        {"src/engine/Utility/FileNode.cpp", "/* the node */ #include \"engine/NTFSLib/NTFSFileNode.h\""},
        // A new folder takes its place in the order.
        {"src/bridge/Extra/Helper.cpp", "#include \"bridge/Utilities/KXUIPublic.h\""},
    };
    // The planted includes go into a few trees, each file and each include at most once per tree, so the
    // script (whose start is most of its cost) runs a few times instead of once per case. Every line it
    // prints for a broken include starts with the including file, and a clean tree prints none, so each
    // case must still be named by a line of its own file: no planted include can hide behind another.
    std::vector<std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < std::size(planted); ++i) {
        const auto fits = [&](const std::vector<std::size_t>& group) {
            return std::none_of(group.begin(), group.end(), [&](std::size_t j) {
                return std::string(planted[j].file) == planted[i].file ||
                       std::string(planted[j].include) == planted[i].include;
            });
        };
        auto group = std::find_if(groups.begin(), groups.end(), fits);
        if (group == groups.end()) group = groups.insert(groups.end(), std::vector<std::size_t>{});
        group->push_back(i);
    }
    // Each tree is checked in a thread of its own: the script's run is mostly waiting on its scanner.
    std::vector<std::future<Outcome>> runs;
    for (const auto& group : groups) {
        runs.push_back(std::async(std::launch::async, [&planted, group] {
            testsupport::TempDir dir;
            CleanTree(dir.path());
            for (const std::size_t i : group) scriptcheck::Append(dir.path() / planted[i].file, planted[i].include);
            return CheckLayers(dir.path());
        }));
    }
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const Outcome run = runs[g].get();
        EXPECT_EQ(run.status, 1) << run.output;
        std::vector<std::string> lines;
        std::istringstream text(run.output);
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        for (const std::size_t i : groups[g]) {
            const auto& p = planted[i];
            SCOPED_TRACE(std::string(p.file) + ": " + p.include);
            const std::string file = p.file;
            const bool named = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.compare(0, file.size(), file) == 0 && line.size() > file.size() &&
                       (line[file.size()] == ':' || line[file.size()] == ' ') && line.find("<-") != std::string::npos;
            });
            EXPECT_TRUE(named) << run.output;
        }
    }
}
