// The result window over the real operations layer, in process, beside the window side in
// real-window mode, for the grid and cover-flow suites and screenshots: a fixture's FAT volume behind an
// MBR on a USB stick of a fake kernel tree, quick-scanned by the window, with the windows' own decoder
// and icon provider.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FatStick.h"
#include "ScannedStick.h"
#include "bridge/Controller/KXUIController.h"
#include "bridge/Preview/IImageDecoder.h"
#include "engine/Utility/IFileNode.h"
#include "ui/browser/CoverFlowPane.h"
#include "ui/browser/KXDeletailWindowController.h"
#include "ui/browser/Photo.h"
#include "ui/browser/ResultTreesPane.h"
#include "ui/controls/CNGridView.h"
#include "ui/controls/CNGridViewItem.h"
#include "ui/kit/IconProvider.h"
#include "ui/kit/ImageDecoder.h"
#include "ui/kit/SegmentedControl.h"
#include "uisupport/UiTest.h"

namespace browsertest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class GalleryBridge : public testing::Test {
public:
    void SetUp() override { ASSERT_TRUE(scanned.Scan(FixtureImage())); }
    void TearDown() override {
        window.reset();
        t.reset();
    }
    // The .img.xz below tests/fixtures whose FAT volume the stick holds.
    virtual std::string FixtureImage() const { return "previews/previews.img.xz"; }

    // The path tree's folder of that name below the volume's root.
    OpNodeData::Ptr Folder(const std::string& name) const { return scanned.Folder(name); }
    void ShowView(int view) {
        window->layout().segment->setSelectedSegment(view);
        window->segmentSelect();
    }
    // Both loaders done and their pictures applied (the grid's a moment later, on the kit's clock).
    bool Settle() {
        return t->side.RunUntil([&] { return window->nImageState() != 0 && window->gridImageState() != 0; }) &&
               t->side.RunUntil([] { return true; });
    }
    void Apply() {
        for (int turn = 0; turn < 3; ++turn) {
            t->side.Advance(50ms);
            uitest::ProcessEvents();
        }
    }
    CNGridViewItem* GridItem(int64_t index) {
        return dynamic_cast<CNGridViewItem*>(window->layout().gridMainView->visibleItemAtIndex(index));
    }

    kit::ImageDecoder decoder;
    kit::IconProvider icons;
    ScannedStick scanned{decoder, icons};
    std::unique_ptr<browsertest::Stick>& t = scanned.t;
    std::unique_ptr<KXDeletailWindowController>& window = scanned.window;
};

// The media fixture: deleted movies, camera raws, Photoshop files and documents.
class MediaGalleryBridge : public GalleryBridge {
public:
    std::string FixtureImage() const override { return "media/media.img.xz"; }
    // Shows the folder's files in the grid, then in the cover flow, and hands each file's grid and
    // cover-flow pictures to check, by the file's name as it was copied in.
    void EachPicture(const std::string& folder,
                     const std::function<void(const std::string&, const QImage&, const QImage&)>& check) {
        const OpNodeData::Ptr node = Folder(folder);
        ASSERT_NE(node, nullptr) << folder;
        window->selectOutlineListWithOpNodeData(node, true);
        const std::vector<IFileNode*> files = window->rows().files;
        ASSERT_FALSE(files.empty());
        ShowView(1);
        uitest::ProcessEvents();
        ASSERT_TRUE(Settle());
        Apply();
        std::vector<QImage> grid;
        for (int64_t i = 0; i < int64_t(files.size()); ++i) {
            ASSERT_NE(GridItem(i), nullptr) << i;
            grid.push_back(GridItem(i)->itemImage());
        }
        ShowView(2);
        ASSERT_TRUE(Settle());
        for (size_t i = 0; i < files.size(); ++i) {
            // The name as copied in: a deleted FAT name lost its first letter.
            const std::string found = files[i]->GetFileName();
            SCOPED_TRACE(found);
            const Photo* photo = window->coverFlow().imageFlowItemAtIndex(i);
            ASSERT_NE(photo, nullptr);
            check(found.substr(1), grid[i], photo->imageRepresentation());
        }
        ShowView(0);
    }
};

}  // namespace browsertest
