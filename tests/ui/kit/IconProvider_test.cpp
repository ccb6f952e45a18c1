// The windows' icons for the operations layer: file-type icons of the installed icon theme drawn at the
// size asked, the same on every thread, the theme's generic icon for unknown types and the kit's own
// where no theme has one; the theme lookup itself on a theme made here; named resource images and
// resized copies.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <thread>

#include "support/TempDir.h"
#include "ui/kit/IconProvider.h"
#include "ui/kit/IconTheme.h"
#include "ui/kit/Image.h"
#include "ui/kit/ImageDecoder.h"
#include "uisupport/PreviewProbe.h"

namespace {

class OtherImage : public IIconImage {
public:
    int Width() const override { return 10; }
    int Height() const override { return 10; }
};

QImage Of(const IconImage& image) {
    return kit::ImageDecoder::ImageOf(image);
}

// Qt's own theme loader's icon for the extension at side (main thread, the installed theme named).
QImage QtThemeIcon(const QString& extension, int side) {
    const QString before = QIcon::themeName();
    const QStringList folders = QIcon::themeSearchPaths();
    QIcon::setThemeSearchPaths(kit::IconTheme::SearchFolders());
    QIcon::setThemeName(QStringLiteral("Adwaita"));
    QImage image;
    for (const QString& name : kit::FileTypeIconNames(extension)) {
        const QIcon icon = QIcon::fromTheme(name);
        if (icon.isNull()) continue;
        image = icon.pixmap(side, side).toImage();
        break;
    }
    QIcon::setThemeName(before);
    QIcon::setThemeSearchPaths(folders);
    return image;
}

TEST(KitIconProvider, FileTypeIconsAreTheThemesDrawnAtTheSizeAsked) {
    kit::IconProvider icons;
    ASSERT_TRUE(icons.IconForFileType("jpg") != nullptr);
    for (int side : {16, 32, 48, 150, 192, 480}) {
        SCOPED_TRACE(side);
        for (const char* extension : {"jpg", "mp4", "txt", "pdf", "cr2", "no-such-extension", ""}) {
            SCOPED_TRACE(extension);
            const QImage icon = Of(icons.IconForFileType(extension, side));
            ASSERT_FALSE(icon.isNull());
            EXPECT_EQ(icon.size(), QSize(side, side));
        }
        // The theme has one picture for all pictures and one for all movies; a text, a movie and a
        // picture differ.
        EXPECT_EQ(Of(icons.IconForFileType("jpg", side)), Of(icons.IconForFileType("png", side)));
        EXPECT_EQ(Of(icons.IconForFileType("mp4", side)), Of(icons.IconForFileType("avi", side)));
        EXPECT_NE(Of(icons.IconForFileType("jpg", side)), Of(icons.IconForFileType("mp4", side)));
        EXPECT_NE(Of(icons.IconForFileType("txt", side)), Of(icons.IconForFileType("mp4", side)));
    }
    EXPECT_EQ(Of(icons.IconForFileType("jpg")).size(), QSize(kit::IconProvider::kIconSide, kit::IconProvider::kIconSide));
    EXPECT_EQ(icons.IconForFileType("jpg", 192), icons.IconForFileType("JPG", 192)) << "drawn once, whatever the case";
    EXPECT_EQ(Of(icons.IconForFileType("jpg", 100000)).size(), QSize(kit::IconProvider::kMaxIconSide,
                                                                      kit::IconProvider::kMaxIconSide));
    EXPECT_EQ(Of(icons.IconForFileType("jpg", -5)).size(), QSize(1, 1));
}

TEST(KitIconProvider, TheIconsAreThoseQtsThemeLoaderShows) {
    // Qt's loader picks its own file of the icon for a size (it may enlarge a small one): the same
    // icon, so about the same colours.
    kit::IconProvider icons;
    for (const char* extension : {"jpg", "mp4", "txt", "mp3", "zip", "no-such-extension"}) {
        SCOPED_TRACE(extension);
        for (int side : {32, 192}) {
            const QImage ours = Of(icons.IconForFileType(extension, side));
            const QImage qt = QtThemeIcon(extension, side);
            ASSERT_FALSE(qt.isNull()) << "Qt has the icon";
            ASSERT_EQ(ours.size(), qt.size());
            EXPECT_TRUE(testsupport::NearRgb(uitest::MeanColour(ours), uitest::MeanColour(qt), 16))
                << testsupport::RgbText(uitest::MeanColour(ours)) << " against "
                << testsupport::RgbText(uitest::MeanColour(qt));
        }
    }
}

TEST(KitIconProvider, OtherThreadsGetTheSameIcons) {
    kit::IconProvider icons;
    const IconImage avi = icons.IconForFileType("avi", 192);
    IconImage keptElsewhere, newElsewhere, otherSize;
    std::thread loader([&] {
        keptElsewhere = icons.IconForFileType("avi", 192);
        newElsewhere = icons.IconForFileType("docx", 192);
        otherSize = icons.IconForFileType("docx", 480);
    });
    loader.join();
    EXPECT_EQ(keptElsewhere, avi);
    ASSERT_NE(newElsewhere, nullptr);
    EXPECT_NE(Of(newElsewhere), Of(avi)) << "the type's own icon, not a stand-in";
    EXPECT_EQ(icons.IconForFileType("docx", 192), newElsewhere);
    EXPECT_EQ(Of(otherSize).size(), QSize(480, 480));
}

TEST(KitIconProvider, WithoutAThemeTheKitsFileIconAtTheSizeAsked) {
    kit::IconProvider icons{kit::IconTheme({}, {})};
    const QImage generic = kit::Image::loadImage(QStringLiteral("icon_file"));
    ASSERT_FALSE(generic.isNull());
    for (int side : {16, 192}) {
        const QImage icon = Of(icons.IconForFileType("mp4", side));
        EXPECT_EQ(icon.size(), generic.size().scaled(side, side, Qt::KeepAspectRatio));
        EXPECT_EQ(Of(icons.IconForFileType("txt", side)), icon);
    }
}

TEST(KitIconProvider, NamedImagesAndResizedCopies) {
    kit::IconProvider icons;
    const IconImage file = icons.ImageNamed("icon_file");
    ASSERT_NE(file, nullptr);
    EXPECT_GT(file->Width(), 0);
    EXPECT_EQ(icons.ImageNamed("no-such-image"), nullptr);
    EXPECT_EQ(icons.ImageNamed(""), nullptr);

    const IconImage wide = icons.Resized(file, 64, 48);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(Of(wide).size(), QSize(64, 48));
    EXPECT_EQ(icons.Resized(nullptr, 64, 48), nullptr);
    EXPECT_EQ(icons.Resized(std::make_shared<OtherImage>(), 64, 48), nullptr);
    EXPECT_EQ(icons.Resized(file, 0, 48), nullptr);
}

// A theme folder made here: index.theme and the icons of its folders.
class ThemeFolder {
public:
    explicit ThemeFolder(const QString& root) : m_root(root) {}
    void Theme(const QString& name, const QString& index) {
        QDir().mkpath(m_root + "/" + name);
        QFile file(m_root + "/" + name + "/index.theme");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(index.toUtf8());
    }
    // A PNG icon of side pixels filled with colour, or an SVG.
    void Icon(const QString& path, int side, QColor colour) {
        const QString full = m_root + "/" + path;
        QDir().mkpath(QFileInfo(full).path());
        if (full.endsWith(".svg")) {
            QFile file(full);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QString("<svg xmlns='http://www.w3.org/2000/svg' width='%1' height='%1'><rect width='%1' "
                               "height='%1' fill='%2'/></svg>")
                           .arg(side)
                           .arg(colour.name())
                           .toUtf8());
            return;
        }
        QImage image(side, side, QImage::Format_ARGB32);
        image.fill(colour);
        ASSERT_TRUE(image.save(full));
    }
    QString Path(const QString& relative) const { return m_root + "/" + relative; }

private:
    QString m_root;
};

TEST(KitIconTheme, TheBestFileForTheSizeFromTheFirstThemeThatHasTheIcon) {
    testsupport::TempDir dir;
    ThemeFolder themes(QString::fromStdString(dir.str()));
    themes.Theme("Child", "[Icon Theme]\nName=Child\nInherits=Parent\n"
                          "Directories=16x16/mimetypes,48x48/mimetypes,256x256/mimetypes,../escape\n"
                          "[16x16/mimetypes]\nSize=16\nType=Fixed\n[48x48/mimetypes]\nSize=48\nType=Fixed\n"
                          "[256x256/mimetypes]\nSize=256\nType=Fixed\n[../escape]\nSize=64\nType=Fixed\n");
    // Parent inherits Child again: the chain must end.
    themes.Theme("Parent", "[Icon Theme]\nName=Parent\nInherits=Child,hicolor\nDirectories=scalable/mimetypes\n"
                           "[scalable/mimetypes]\nSize=64\nMinSize=8\nMaxSize=512\nType=Scalable\n");
    themes.Icon("Child/16x16/mimetypes/text-x-generic.png", 16, Qt::red);
    themes.Icon("Child/48x48/mimetypes/text-x-generic.png", 48, Qt::green);
    themes.Icon("Child/256x256/mimetypes/text-x-generic.png", 256, Qt::blue);
    themes.Icon("Child/48x48/mimetypes/video-x-generic.png", 48, Qt::yellow);
    themes.Icon("Parent/scalable/mimetypes/audio-x-generic.svg", 64, Qt::magenta);
    themes.Icon("Parent/scalable/mimetypes/text-x-generic.svg", 64, Qt::black);
    themes.Icon("escape/video-x-generic.png", 64, Qt::cyan);

    const kit::IconTheme theme({"Child"}, {QString::fromStdString(dir.str())});
    EXPECT_EQ(theme.themes(), (QStringList{"Child", "Parent"}));
    const struct {
        const char* name;
        int side;
        const char* file;
    } cases[] = {
        {"text-x-generic", 16, "Child/16x16/mimetypes/text-x-generic.png"},
        {"text-x-generic", 20, "Child/48x48/mimetypes/text-x-generic.png"},    // the smallest larger
        {"text-x-generic", 48, "Child/48x48/mimetypes/text-x-generic.png"},
        {"text-x-generic", 192, "Child/256x256/mimetypes/text-x-generic.png"},  // the child's before the parent's
        {"text-x-generic", 600, "Child/256x256/mimetypes/text-x-generic.png"},  // the largest there is
        {"video-x-generic", 192, "Child/48x48/mimetypes/video-x-generic.png"},  // only small: enlarged
        {"audio-x-generic", 16, "Parent/scalable/mimetypes/audio-x-generic.svg"},
        {"audio-x-generic", 480, "Parent/scalable/mimetypes/audio-x-generic.svg"},
        {"image-x-generic", 48, ""},
        {"../Child/16x16/mimetypes/text-x-generic", 16, ""},
        {"", 16, ""},
        {"text-x-generic", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.side));
        EXPECT_EQ(theme.FilePath(c.name, c.side), *c.file ? themes.Path(c.file) : QString());
    }
    const QImage enlarged = theme.Draw("video-x-generic", 192);
    ASSERT_EQ(enlarged.size(), QSize(192, 192));
    EXPECT_EQ(enlarged.pixelColor(96, 96), QColor(Qt::yellow));
    const QImage drawn = theme.Draw("audio-x-generic", 300);
    ASSERT_EQ(drawn.size(), QSize(300, 300));
    EXPECT_EQ(drawn.pixelColor(150, 150), QColor(Qt::magenta));
    EXPECT_TRUE(theme.Draw("image-x-generic", 48).isNull());
}

// A large icon (the preview's, the cover flow's) fills the square asked, drawn at that size rather than a small
// icon blown up, and is kept per extension and size.
TEST(KitIconProvider, TypeIconsAtASizeFillItSharplyAndAreKeptPerExtensionAndSize) {
    kit::IconProvider icons;
    for (const int side : {48, 256, 480}) {
        SCOPED_TRACE(side);
        const IconImage txt = icons.IconForFileType("txt", side);
        ASSERT_NE(txt, nullptr);
        EXPECT_EQ(std::max(txt->Width(), txt->Height()), side) << "fills the square asked";
        EXPECT_EQ(icons.IconForFileType("TXT", side), txt) << "kept";
        // Sharp edges: no run of blended pixels wider than a few along the middle row.
        const QImage image = Of(txt);
        int blended = 0, widest = 0;
        for (int x = 0; x < image.width(); ++x) {
            const int alpha = image.pixelColor(x, image.height() / 2).alpha();
            blended = alpha > 10 && alpha < 245 ? blended + 1 : 0;
            widest = std::max(widest, blended);
        }
        EXPECT_LE(widest, 3);
    }
    EXPECT_NE(icons.IconForFileType("txt", 48), icons.IconForFileType("txt", 480));
}

}  // namespace
