// A result window over the real operations layer, in process, beside the window side in real-window
// mode, that has quick-scanned the one FAT volume of a committed fixture put on a USB stick: the
// previews' decoder and icon provider installed while it lives.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "FatStick.h"
#include "bridge/Controller/KXUIController.h"
#include "bridge/Preview/IImageDecoder.h"
#include "ui/browser/KXDeletailWindowController.h"
#include "ui/browser/ResultTreesPane.h"

namespace browsertest {

class ScannedStick {
public:
    ScannedStick(IImageDecoder& decoder, IIconProvider& icons) {
        SetImageDecoder(&decoder);
        SetIconProvider(&icons);
    }
    ~ScannedStick() {
        window.reset();
        t.reset();
        SetImageDecoder(nullptr);
        SetIconProvider(nullptr);
    }
    ScannedStick(const ScannedStick&) = delete;
    ScannedStick& operator=(const ScannedStick&) = delete;

    // Writes the disk of xzFixture's volume, quick-scans the volume and runs until the scan has ended
    // and the path tree is shown; false when it did not get there.
    bool Scan(const std::string& xzFixture) {
        using namespace std::chrono_literals;
        constexpr u64 kStart = 2048;
        const u64 sectors = WriteMbrDisk(xzFixture, temp.path(), temp.path() / "disk.img", kStart);
        // The engine's filter reads the category lists once, when the first window side makes it.
        KXUIController::initFileType();
        t = std::make_unique<Stick>(temp.path() / "disk.img", kStart, sectors);
        if (!t->volume()) return false;
        IUIController& controller = t->side.Controller();
        controller.initFileType();
        controller.SetRecoveryType(127);
        window = std::make_unique<KXDeletailWindowController>();
        window->startScan({t->rows[0]->children()->front(), t->rows[0]->diskPath(), 1, 0});
        t->side.Advance(300ms);
        return t->side.RunUntilScanEnds() &&
               t->side.RunUntil([&] { return !window->trees().roots(ResultTreesPane::kPathTree).empty(); });
    }

    // The path tree's folder of that name below the volume's root.
    OpNodeData::Ptr Folder(const std::string& name) const {
        for (const auto& root : window->trees().roots(ResultTreesPane::kPathTree))
            for (const auto& child : root->children())
                if (const auto* node = std::get_if<OpNodeData::Ptr>(&child); node && *node && (*node)->name() == name)
                    return *node;
        return nullptr;
    }

    testsupport::TempDir temp;
    std::unique_ptr<Stick> t;
    std::unique_ptr<KXDeletailWindowController> window;
};

}  // namespace browsertest
