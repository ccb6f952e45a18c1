// The Space preview of the result window's list through the real operations layer, in-process and
// offscreen beside the fake window side in real-window mode: the previews image as a USB stick, the
// preview of its deleted JPEG decoded while the main loop turns, against QImageReader's picture of its
// bytes (checked against icat's sum).
//
// A suite of its own: the engine's file-type filter is made once per process, with the types known then,
// so the types are given before the first window side of the process makes it, as the program does.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>
#include <QtTest/QTest>
#include <fstream>

#include "bridge/Controller/KXUIController.h"
#include "bridge/Preview/IImageDecoder.h"
#include "bridge/Preview/Previews.h"
#include "bridge/ResultTree/IIconProvider.h"
#include "bridge/Session/ScanSession.h"
#include "engine/DataRecovery/IDataRecovery.h"
#include "engine/DataRecovery/IFileReader.h"
#include "engine/Utility/IFileNode.h"
#include "support/Sha256.h"
#include "ui/browser/ListBridgeSupport.h"
#include "ui/browser/ResultFileList.h"
#include "ui/browser/ResultListPane.h"
#include "ui/browser/ResultTreesPane.h"
#include "ui/browser/SpacePreviewWindow.h"
#include "ui/kit/IconProvider.h"
#include "ui/kit/ImageDecoder.h"
#include "ui/kit/Window.h"
#include "uisupport/UiTest.h"

namespace {

using browsertest::Folders;
using browsertest::RunScan;
using browsertest::Shown;
using browsertest::Stick;
namespace list = result_list;

// The windows' decoder and icons, as the program installs them.
struct ScopedPictures {
    ScopedPictures() {
        SetImageDecoder(&decoder);
        SetIconProvider(&icons);
    }
    ~ScopedPictures() {
        SetImageDecoder(nullptr);
        SetIconProvider(nullptr);
    }
    kit::ImageDecoder decoder;
    kit::IconProvider icons;
};

// The bytes of a found file as the engine reads them.
std::string FoundBytes(IFileNode* node) {
    preview::RecoveryObject object = preview::NewRecoveryObject(ScanSession::Current().PreviewSource(), node);
    if (!object) return {};
    IFileReader* reader = object->SetRecoverNode(node);
    if (!reader) return {};
    std::string bytes(size_t(std::max<i64>(node->GetFileSize(), 0)), '\0');
    bytes.resize(reader->ReadData(0, bytes.data(), u32(bytes.size()), nullptr));
    reader->Release();
    return bytes;
}

std::string IcatSum(const std::string& path) {
    std::ifstream in(testsupport::FixturePath("previews/previews.icat.txt"));
    std::string line;
    while (std::getline(in, line)) {
        const size_t a = line.find('\t'), b = line.find('\t', a + 1);
        if (b != std::string::npos && line.substr(b + 1) == path) return line.substr(a + 1, b - a - 1);
    }
    return {};
}

TEST(ListPreviewBridge, ThePreviewOfADeletedJpegShowsItsPictureDecodedWhileTheMainLoopTurns) {
    // The file types reach the filter the window side makes, as the program sets them before its windows.
    KXUIController::initFileType();
    Stick t("previews", 32768, "previews", 0);  // a bare FAT16 volume
    // After the window side, which installs its own icons.
    ScopedPictures pictures;
    ASSERT_NE(t.volume(), nullptr);
    KXDeletailWindowController window;
    RunScan(t, window);
    ASSERT_EQ(window.trees().roots(ResultTreesPane::kPathTree).size(), 1u);
    std::vector<std::pair<OpNodeData::Ptr, std::string>> folders;
    Folders(window.trees().roots(ResultTreesPane::kPathTree).front().get(), "", folders);
    OpNodeData::Ptr dcim;
    std::string names;
    for (const auto& [folder, path] : folders) {
        names += path + "|";
        if (path == "DCIM/") dcim = folder;
    }
    ASSERT_TRUE(dcim) << names;
    window.selectOutlineListWithOpNodeData(dcim, true);
    uitest::ProcessEvents();
    KXNSTableView* table = window.layout().tableView;
    int row = -1;
    for (int r = 0; r < table->numberOfRows(); ++r)
        if (fattest::Comparable(Shown(table, r, list::kName)) == fattest::Comparable("_MG_0002.JPG")) row = r;
    ASSERT_GE(row, 0);
    IFileNode* file = window.rows().files[size_t(row)];
    ASSERT_TRUE(file->IsDeleted());
    const std::string bytes = FoundBytes(file);
    ASSERT_EQ(testsupport::Sha256Hex(bytes), IcatSum("DCIM/_MG_0002.JPG")) << "the bytes icat gives";

    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                      table->visualRect(table->model()->index(row, table->columnWithIdentifier(list::kName))).center());
    ASSERT_EQ(window.list().selectedRow(), row);
    QTest::keyClick(table, Qt::Key_Space);
    SpacePreviewWindow* preview = window.spacePreview().spacePreviewWindow();
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(preview->window()->isVisible());
    const QImage icon = preview->imageView->image().toImage();
    // The picture arrives through the main loop, which turns meanwhile.
    ASSERT_TRUE(t.side.RunUntil([&] { return preview->imageView->image().toImage() != icon; }));

    QByteArray array(bytes.data(), qsizetype(bytes.size()));
    QBuffer buffer(&array);
    buffer.open(QIODevice::ReadOnly);
    const QImage whole = QImageReader(&buffer).read();
    ASSERT_FALSE(whole.isNull());
    const QImage shown = preview->imageView->image().toImage();
    // 400 x 300 fits the preview's square whole.
    EXPECT_EQ(shown.size(), whole.size());
    for (auto [fx, fy] : {std::pair{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}}) {
        const QColor a = shown.pixelColor(int(fx * shown.width()), int(fy * shown.height()));
        const QColor b = whole.pixelColor(int(fx * whole.width()), int(fy * whole.height()));
        EXPECT_LE(std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()), 24)
            << fx << "," << fy;
    }
    window.spacePreview().waitForPreviews();
}

}  // namespace
