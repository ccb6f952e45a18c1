// The volume icons over the real operations layer, in process, offscreen, beside real windows: the
// FAT fixture as a USB stick whose FAT16 partition a mountinfo line mounts on a temporary folder. The
// volume notifier, with the kit's icon provider installed, makes records of the mount whose icon
// bytes load as an image and posts the mount; the rows the device model gives for the disk, drawn by
// ImageAndTextCell, show each row's icon at 18 x 18 beside its name.
#include <gtest/gtest.h>

#include <QPainter>
#include <QtTest/QTest>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bridge/Device/VolumeNotifier.h"
#include "bridge/Utilities/UINotifications.h"
#include "engine/FATLib/FatTestSupport.h"
#include "engine/VolumeAnalyze/FileSystemType.h"
#include "platform/foundation/DescriptorWatcher.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/FakeMountSource.h"
#include "support/FakeWindowSide.h"
#include "support/TempDir.h"
#include "support/UsbStick.h"
#include "ui/controls/CFGrowlAdditions.h"
#include "ui/controls/ImageAndTextCell.h"
#include "ui/kit/OutlineView.h"
#include "ui/kit/Window.h"
#include "uisupport/RealWindows.h"
#include "uisupport/UiTest.h"

namespace {

namespace fs = std::filesystem;
using brelvox::foundation::NotificationCenter;
using testsupport::FakeWindowSide;

// The kit's icon provider for the volume notices while it lives, as the program's composition gives it.
struct KitIconProvider {
    KitIconProvider() { volume_notifier::SetIconDataProvider(CFGrowlAdditions::copyIconDataForPath); }
    ~KitIconProvider() { volume_notifier::SetIconDataProvider(nullptr); }
};

// The mount table the fake kernel tree's mountinfo holds.
std::vector<brelvox::disks::MountEntry> MountTable(const fs::path& kernel) {
    std::vector<brelvox::disks::MountEntry> table;
    std::ifstream in(kernel / "proc" / "self" / "mountinfo");
    for (std::string line; std::getline(in, line);) {
        if (auto entry = brelvox::disks::ParseMountInfoLine(line)) table.push_back(*entry);
    }
    return table;
}

QPixmap IconOf(const std::optional<std::string>& bytes) {
    QPixmap pixmap;
    if (bytes) pixmap.loadFromData(QByteArray::fromStdString(*bytes), "PNG");
    return pixmap;
}

// The device model's rows, the disk first and its volumes after it, in one flat list; each row shows
// the image the test gives its name.
class DeviceList : public kit::TableDataSource, public kit::TableDelegate {
public:
    int numberOfRows(kit::TableView*) override { return int(rows.size()); }
    QVariant objectValue(kit::TableView*, const kit::TableColumn&, int row) override {
        return QString::fromStdString(rows[size_t(row)]->name());
    }
    void willDisplayCell(kit::TableView*, kit::Cell& cell, const kit::TableColumn&, int row) override {
        cell.image = icons[size_t(row)];
    }
    std::vector<const DiskVolumeNodeData*> rows;
    std::vector<QPixmap> icons;
};

TEST(ThroughTheBridge, TheMountedStickPostsWithItsIconAndItsRowsShowTheirIconsBesideTheirNames) {
    testsupport::TempDir dir;
    testsupport::UsbStick stick{dir / "kernel", fattest::Image("mbr-fat16"),
                                testsupport::UsbStick::Partition{.start = 2048, .sectors = 36864}};
    const fs::path mountPoint = dir / "media" / "INSIDE";
    fs::create_directories(mountPoint);
    stick.tree.AddMount(8, 17, mountPoint.string());
    KitIconProvider icons;

    uitest::RealWindows windows;
    FakeWindowSide side{{.devices = stick.Devices(), .realWindows = windows.loop()}};
    side.Controller().NotifiyDeviceInfoAfterInit(ui_notification::kInitFinished);
    ASSERT_TRUE(side.RunUntil([&] { return side.Count(ui_notification::kInitFinished) == 1; }));
    DiskVolumeNodeData::Rows disks;
    side.Controller().GetDeviceInfoToArray(&disks);
    ASSERT_EQ(disks.size(), 1u);
    ASSERT_TRUE(disks[0]->children() && disks[0]->children()->size() == 1u) << "one disk with one volume";
    const DiskVolumeNodeData* volume = disks[0]->children()->front().get();
    EXPECT_EQ(volume->fileSystem(), int(FILE_SYSTEM_FAT16));
    EXPECT_EQ(volume->name(), "INSIDE") << "the label the bridge read from the image";

    // The notifier on the mount table of the fake tree: its record of the mount carries icon bytes
    // that load as an image, and a mount of the partition is posted.
    const auto table = MountTable(dir / "kernel");
    ASSERT_EQ(table.size(), 1u);
    testsupport::FakeMountSource source;
    source.SetTable(table);
    brelvox::foundation::PolledDescriptorWatcher watcher;
    NotificationCenter& centre = NotificationCenter::Default();
    std::vector<std::string> posts;
    const char observer = 0;
    centre.AddObserver(&observer, ui_notification::kRefreshAttachDevice, volume_notifier::Object(),
                       [&](const brelvox::foundation::Notification& note) { posts.push_back(note.name); });
    volume_notifier::VolumeNotifier notifier(source, watcher, centre);
    std::vector<volume_notifier::VolumeInfo> mounted;
    ASSERT_TRUE(notifier.Register(&mounted));
    ASSERT_EQ(mounted.size(), 1u);
    EXPECT_EQ(mounted[0].path(), mountPoint.string());
    EXPECT_EQ(mounted[0].name(), "INSIDE");
    const QPixmap volumeIcon = IconOf(mounted[0].iconData());
    ASSERT_FALSE(volumeIcon.isNull()) << "icon bytes that load as an image";
    EXPECT_EQ(mounted[0].description(), "{name = INSIDE; path = " + mountPoint.string() + "; iconData = <yes>;}");

    source.SetTable({});
    watcher.Pump();
    source.SetTable(table);
    watcher.Pump();
    windows.loop().turn();
    EXPECT_EQ(posts, std::vector<std::string>{ui_notification::kRefreshAttachDevice}) << "the mount again";
    notifier.volumeWillUnmount(mountPoint.string());
    ASSERT_TRUE(notifier.CachedVolumeInfo(mountPoint.string()));
    EXPECT_FALSE(IconOf(notifier.CachedVolumeInfo(mountPoint.string())->iconData()).isNull());
    centre.RemoveObserver(&observer);

    // The disk and its volume in a table drawn with ImageAndTextCell: the icons of the disk's node
    // and of the volume's mount from the same provider (a file's and a folder's), each at 18 x 18
    // beside the row's name.
    DeviceList list;
    list.rows = {disks[0].get(), volume};
    list.icons = {IconOf(CFGrowlAdditions::copyIconDataForPath(stick.tree.Node("sdb").string())), volumeIcon};
    ASSERT_FALSE(list.icons[0].isNull());
    ASSERT_NE(list.icons[0].toImage(), list.icons[1].toImage()) << "a file's icon and a folder's";
    kit::Window window(kit::MakeSize(320, 100));
    auto* view = new kit::TableView(kit::MakeRect(0, 0, 320, 100));
    view->addTableColumn({"Name", "Name", 300, 10, 100000, false, std::make_shared<ImageAndTextCell>()});
    view->setDataSource(&list);
    view->setDelegate(&list);
    view->setRowHeight(20);
    window.contentView()->addSubview(view);
    view->reloadData();
    ASSERT_TRUE(uitest::ShowAndActivate(&window));
    const QImage shot = uitest::Render(view->viewport());
    shot.save(QString::fromStdString((dir / "rows.png").string()));

    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(list.rows[size_t(row)]->name());
        const QRect frame = view->visualRect(view->adapter().index(row, 0));
        EXPECT_EQ(view->adapter().index(row, 0).data().toString().toStdString(), list.rows[size_t(row)]->name());
        // What the icon looks like at 18 x 18 over the row's background, against what the cell drew.
        const QColor background(shot.pixel(frame.x() + 1, frame.y() + 1));
        QImage expected(18, 18, QImage::Format_ARGB32);
        expected.fill(background);
        {
            QPainter painter(&expected);
            const QPixmap& icon = list.icons[size_t(row)];
            painter.drawPixmap(QRectF(0, 0, 18, 18), icon, QRectF(QPointF(0, 0), QSizeF(icon.size())));
        }
        int differing = 0;
        int unlike = 0;
        for (int y = 0; y < 18; ++y) {
            for (int x = 0; x < 18; ++x) {
                const QColor got(shot.pixel(frame.x() + 3 + x, frame.y() + 2 + y));
                const QColor want(expected.pixel(x, y));
                differing += std::abs(got.red() - want.red()) > 8 || std::abs(got.green() - want.green()) > 8 ||
                             std::abs(got.blue() - want.blue()) > 8;
                unlike += got != background;
            }
        }
        EXPECT_EQ(differing, 0) << "the icon at (3, 2), 18 x 18";
        EXPECT_GT(unlike, 18 * 18 / 4) << "the icon is visible";
        // The name's ink lies right of the image strip.
        int ink = 0;
        int inkInStrip = 0;
        for (int y = frame.top(); y <= frame.bottom(); ++y) {
            for (int x = frame.left(); x < frame.left() + 120; ++x) {
                const bool dark = QColor(shot.pixel(x, y)).value() < 100;
                if (x >= frame.left() + 21) ink += dark;
            }
            inkInStrip += QColor(shot.pixel(frame.left() + 1, y)) != background;
        }
        EXPECT_GT(ink, 10) << "the name is drawn beside the icon";
        EXPECT_EQ(inkInStrip, 0) << "nothing in the gap left of the icon";
    }
}

}  // namespace
