// Pictures of the result window's grid and cover flow over the real operations layer for review, kept
// as artefacts in build/artifacts/screenshots/media: the media fixture's folder of every kind (movies,
// camera raws, a Photoshop file, documents and a broken movie), each with its poster, preview or
// composite, or its type's icon, as the windows' decoder and icon theme make them.
#include <gtest/gtest.h>

#include "../../ui/browser/GalleryBridgeFixture.h"
#include "ui/browser/CoverFlowView.h"
#include "ui/kit/Image.h"
#include "ui/kit/Window.h"
#include "uisupport/Screenshot.h"

namespace {

using browsertest::MediaGalleryBridge;
using MediaScreenshots = MediaGalleryBridge;

TEST_F(MediaScreenshots, AGridOfMoviesRawsAndDocuments) {
    const OpNodeData::Ptr mixed = Folder("Mixed");
    ASSERT_NE(mixed, nullptr);
    window->selectOutlineListWithOpNodeData(mixed, true);
    ASSERT_EQ(window->rows().files.size(), 11u);
    ASSERT_TRUE(uitest::ShowAndActivate(window->window()));
    ShowView(1);
    uitest::ProcessEvents();
    ASSERT_TRUE(Settle());
    Apply();
    const QImage loading = kit::Image::loadImage(QStringLiteral("loading"));
    for (int64_t i = 0; i < int64_t(window->rows().files.size()); ++i) {
        CNGridViewItem* item = GridItem(i);
        if (!item) continue;  // below the visible rows
        EXPECT_FALSE(item->itemImage().isNull()) << i;
        EXPECT_NE(item->itemImage(), loading) << i;
    }
    const QImage shot = uitest::Render(window->window());
    uitest::SaveScreenshot(shot, "grid-movies-raws-documents");
    uitest::ExpectNoPlaceholder(shot);
}

TEST_F(MediaScreenshots, ACoverFlowOfMoviesRawsAndDocuments) {
    const OpNodeData::Ptr mixed = Folder("Mixed");
    ASSERT_NE(mixed, nullptr);
    window->selectOutlineListWithOpNodeData(mixed, true);
    ASSERT_TRUE(uitest::ShowAndActivate(window->window()));
    ShowView(2);
    ASSERT_TRUE(Settle());
    // The phone's movie (shown turned upright) in the middle.
    for (uint64_t i = 0; i < window->rows().files.size(); ++i)
        if (std::string(window->rows().files[i]->GetFileName()).find("hone.mov") != std::string::npos)
            window->layout().flowView->setSelectedIndex(i);
    ASSERT_TRUE(Settle());
    uitest::ProcessEvents();
    const QImage shot = uitest::Render(window->window());
    uitest::SaveScreenshot(shot, "coverflow-movies-raws-documents");
    uitest::ExpectNoPlaceholder(shot);
}

}  // namespace
