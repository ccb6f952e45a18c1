// The road of pictures found in a disk image: a camera raw that crashes its decoder (LibRaw) lies
// among 50 ordinary photos; the image is scanned deep and the found pictures are shown in the grid and
// the cover flow, the grid paged down to its end. The program goes on: every photo shows its thumbnail,
// the raw its type's icon, and the log names the raw once, by its path in the result.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../Harness.h"
#include "support/FakeKernelTree.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPhotos = 50;

// Photo number index: 200 x 100, a colour of its own with a white band (a thumbnail of 192 x 96).
QByteArray Photo(int index) {
    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((index * 7) % 360, 200, 220));
    QPainter painter(&image);
    painter.fillRect(0, 40, 200, 20, Qt::white);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

// A raw image of zeros holding the photos and then the crash input, each at a sector start.
void WriteImage(const fs::path& path, const std::vector<unsigned char>& crash) {
    std::string image(64 * 1024, '\0');
    const auto place = [&](const std::string& bytes) {
        image += bytes;
        image.append((512 - image.size() % 512) % 512 + 4096, '\0');
    };
    for (int i = 0; i < kPhotos; ++i) {
        const QByteArray photo = Photo(i);
        place(std::string(photo.constData(), size_t(photo.size())));
    }
    place(std::string(crash.begin(), crash.end()));
    image.append(64 * 1024, '\0');
    testsupport::WriteFile(path, image);
}

// A grid's dump: the count of its items and, by index, the title and picture size of each item shown.
struct ShownItem {
    std::string title;
    std::string size;
};
struct GridDump {
    long items = -1;
    std::map<long, ShownItem> shown;
};
GridDump ReadGridDump(const fs::path& file) {
    GridDump dump;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> fields = e2e::Fields(line);
        if (fields.size() == 2 && fields[0] == "items") dump.items = std::stol(fields[1]);
        if (fields.size() == 4 && fields[0] == "item") dump.shown[std::stol(fields[1])] = {fields[2], fields[3]};
    }
    return dump;
}

// The grid has more photos than it shows at once: each pass pages down through it, waiting at each
// place until the items shown have their pictures, and grabs and dumps what it shows there. A page
// down past the end leaves the grid where it is.
constexpr int kGridPages = 6;
std::string GridPass(const std::string& prefix) {
    std::string steps;
    for (int page = 0; page < kGridPages; ++page) {
        const std::string place = prefix + "-" + std::to_string(page);
        if (page > 0) steps += "key result.grid pagedown\n";
        steps += "wait-for thumbnails result.grid 300\n"
                 "grab result " + place + ".png\n"
                 "dump result.grid " + place + ".txt\n";
    }
    return steps;
}

// What a pass's dumps show together, by index.
GridDump ReadGridPass(const std::string& prefix) {
    GridDump pass;
    for (int page = 0; page < kGridPages; ++page) {
        const GridDump dump = ReadGridDump(prefix + "-" + std::to_string(page) + ".txt");
        if (page == 0) pass.items = dump.items;
        EXPECT_EQ(dump.items, pass.items) << prefix << " page " << page;
        for (const auto& [index, item] : dump.shown) {
            const auto [at, added] = pass.shown.emplace(index, item);
            EXPECT_EQ(at->second.title, item.title) << prefix << " page " << page << ": item " << index;
        }
    }
    return pass;
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

TEST(PictureRoad, ARawThatCrashesItsDecoderAmongFiftyPhotosCostsItsThumbnailOnly) {
    E2E_NEEDS_DISPLAY();
    testsupport::TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::replace);
    const std::vector<unsigned char> crash = testsupport::ReadFileBytes(
        testsupport::FixturePath("../fuzz/regressions/thumbnails/out-of-process/cfa-pattern-count-36-libraw-segv"));
    ASSERT_FALSE(crash.empty());
    const fs::path image = dir / "pictures.img";
    WriteImage(image, crash);
    testsupport::FakeKernelTree kernel(dir / "kernel");
    const std::string o = (e2e::ArtifactDir() / "pictures").string();
    testsupport::WriteFile(dir / "road.steps",
                           "wait-for shown main 60\n"
                           "click type.next\n"
                           "wait-for shown disk.open-image 60\n"
                           "answer-panel \"" + image.string() + "\"\n"
                           "click disk.open-image\n"
                           "click disk.row:0\n"
                           "click disk.scan\n"
                           "wait NormalScranValue 60\n"
                           "wait-for hidden result.stop 1800\n"
                           "click result.type-tab\n"
                           "dump result.type-tree " + o + "-types.txt\n"
                           "# the photos in the grid, then in the cover flow\n"
                           "click \"result.type-row@jpg(\"\n"
                           "click result.grid-view\n" +
                           GridPass(o + "-grid-photos") +
                           "click result.flow-view\n"
                           "wait-for thumbnails result.flow 300\n"
                           "grab result " + o + "-flow-photos.png\n"
                           "# the raw in the grid, then in the cover flow\n"
                           "click \"result.type-row@dng(\"\n"
                           "click result.grid-view\n"
                           "wait-for thumbnails result.grid 300\n"
                           "grab result " + o + "-grid-raw.png\n"
                           "dump result.grid " + o + "-grid-raw.txt\n"
                           "click result.flow-view\n"
                           "wait-for thumbnails result.flow 300\n"
                           "grab result " + o + "-flow-raw.png\n"
                           "# back to the photos: still drawn after the crash\n"
                           "click \"result.type-row@jpg(\"\n"
                           "click result.grid-view\n" +
                           GridPass(o + "-grid-photos-again") +
                           "quit\n");
    const e2e::ProgramRun run = e2e::RunBrelvox(dir / "kernel", dir / "road.steps", dir.path());
    testsupport::WriteFile(o + "-log.txt", run.output);
    ASSERT_EQ(run.exitCode, 0) << run.output;

    // The photos: 50 items, every one shown with its thumbnail (192 x 96) at some place of the grid,
    // before the raw and after it.
    for (const char* pass : {"-grid-photos", "-grid-photos-again"}) {
        SCOPED_TRACE(pass);
        const GridDump photos = ReadGridPass(o + pass);
        EXPECT_EQ(photos.items, kPhotos);
        std::set<std::string> titles;
        for (long index = 0; index < kPhotos; ++index) {
            const auto item = photos.shown.find(index);
            if (item == photos.shown.end()) {
                ADD_FAILURE() << "item " << index << " was never shown";
                continue;
            }
            EXPECT_EQ(item->second.size, "192x96") << index << " " << item->second.title;
            titles.insert(item->second.title);
        }
        EXPECT_EQ(titles.size(), size_t(kPhotos)) << "each photo is an item of its own";
        EXPECT_EQ(photos.shown.size(), size_t(kPhotos)) << "no item past the last";
    }
    // The raw: one item, its type's icon (square, drawn at the thumbnail's side).
    const GridDump raw = ReadGridDump(o + "-grid-raw.txt");
    EXPECT_EQ(raw.items, 1);
    ASSERT_EQ(raw.shown.size(), 1u);
    EXPECT_EQ(raw.shown.begin()->second.size, "192x192") << raw.shown.begin()->second.title;
    // The log names the raw once, by its path in the result; the decoder stopped on it once only.
    const std::string name = raw.shown.begin()->second.title;
    EXPECT_EQ(Occurrences(run.output, "stopped its decoder"), 1u) << run.output;
    EXPECT_EQ(Occurrences(run.output, name), 1u) << run.output;
    EXPECT_EQ(Occurrences(run.output, "the picture of /Disk/Camera/BRELVOX/" + name + " stopped its decoder"), 1u)
        << run.output;
}

}  // namespace
