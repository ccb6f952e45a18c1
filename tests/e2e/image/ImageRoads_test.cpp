// The road of a disk image, through the real program and its windows: the image opened through the
// device page's panel (an image is always scanned deep), the scan to its end, the type tree's files,
// everything ticked and recovered into a folder chosen in the panel, the end window. The carving
// corpus is checked against its manifest: every planted file under its extension, its copy's size
// and SHA-256.
#include <gtest/gtest.h>

#include <QImage>
#include <QRect>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "../Harness.h"
#include "support/CarvingManifest.h"
#include "support/FakeKernelTree.h"
#include "support/Fixtures.h"
#include "support/Sha256.h"
#include "support/TempDir.h"
#include "engine/FATLib/FatTestSupport.h"

namespace {

namespace fs = std::filesystem;

TEST(ImageRoad, TheCarvingCorpusOpenedThroughThePanelIsScannedDeepAndRecoveredAsItsManifestSays) {
    E2E_NEEDS_DISPLAY();
    testsupport::TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::replace);
    const fs::path image = testsupport::UnpackXz(testsupport::FixturePath("raw/carving.img.xz"), dir.path());
    // No disk at all: the device page lists only what is opened.
    testsupport::FakeKernelTree kernel(dir / "kernel");
    const fs::path recovered = dir / "recovered";
    fs::create_directories(recovered);
    const fs::path out = e2e::ArtifactDir();
    const std::string o = (out / "carving").string();
    testsupport::WriteFile(dir / "road.steps",
                           "wait-for shown main 60\n"
                           "click type.next\n"
                           "# an empty device list shows its note and the open button only\n"
                           "wait-for shown disk.open-image 60\n"
                           "answer-panel \"" + image.string() + "\"\n"
                           "click disk.open-image\n"
                           "click disk.row:0\n"
                           "grab main " + o + "-device-page.png\n"
                           "dump disk.outline " + o + "-devices.txt\n"
                           "click disk.scan\n"
                           "wait NormalScranValue 60\n"
                           "wait-for hidden result.stop 1800\n"
                           "click result.type-tab\n"
                           "grab result " + o + "-types.png\n"
                           "dump-files result.type-tree result.list " + o + "-types.txt\n"
                           "# Space opens the preview of the chosen file and closes it again\n"
                           "click \"result.type-row@pdf(\"\n"
                           "click result.list-row:0\n"
                           "key result.list space\n"
                           "wait-for shown preview 30\n"
                           "grab preview " + o + "-preview-pdf.png\n"
                           "key result.list space\n"
                           "wait-for gone preview 30\n"
                           "click \"result.type-row@jpg(\"\n"
                           "click result.list-row:0\n"
                           "key result.list space\n"
                           "wait-for picture preview.image 60\n"
                           "grab preview " + o + "-preview-jpg.png\n"
                           "key result.list space\n"
                           "wait-for gone preview 30\n"
                           "click result.path-tab\n"
                           "dump result.path-tree " + o + "-path-tree.txt\n"
                           "# the labelled files and the others are two roots\n"
                           "click result.path-root-tick:0\n"
                           "click result.path-root-tick:1\n" +
                               e2e::RecoverAndEndSteps(recovered, o));
    const e2e::ProgramRun run = e2e::RunBrelvox(dir / "kernel", dir / "road.steps", dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.output;

    // The PDF's preview is its type's icon drawn at the preview's size: as high as the picture area
    // (400 of the 520 x 440 window, below its 20-point bar), centred in it; the window's outline around.
    const QImage preview(QString::fromStdString(o + "-preview-pdf.png"));
    ASSERT_EQ(preview.size(), QSize(520, 440));
    int left = preview.width(), right = -1, top = preview.height(), bottom = -1;
    for (int y = 21; y < preview.height() - 1; ++y) {
        for (int x = 1; x < preview.width() - 1; ++x) {
            if (qGray(preview.pixel(x, y)) >= 200) continue;
            left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
        }
    }
    ASSERT_GE(right, 0) << "the icon";
    EXPECT_GE(bottom - top + 1, 200) << "drawn large, not a small icon in an empty window";
    // Within the square of 400 centred in the picture area (the drawing itself need not be symmetric).
    EXPECT_GE(left, (preview.width() - 400) / 2 - 1) << left;
    EXPECT_LE(right, (preview.width() + 400) / 2) << right;
    EXPECT_GE(top, 20 + (preview.height() - 20 - 400) / 2 - 1) << top;
    EXPECT_LE(bottom, 20 + (preview.height() - 20 + 400) / 2) << bottom;
    EXPECT_LT(qGray(preview.pixel(preview.width() / 2, preview.height() - 1)), 200) << "the window's outline";
    // A JPEG's is its picture, far larger than an icon.
    const QImage picture(QString::fromStdString(o + "-preview-jpg.png"));
    ASSERT_EQ(picture.size(), QSize(520, 440));
    int drawn = 0;
    for (int y = 40; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) drawn += picture.pixel(x, y) != qRgb(255, 255, 255);
    EXPECT_GT(drawn, 128 * 128) << "the picture";

    const std::vector<testsupport::CarvingManifestRow> rows = testsupport::ReadCarvingManifest(true);
    ASSERT_FALSE(rows.empty());

    // Every planted file is listed under its extension in the type tree ("jpg(12)").
    std::map<std::string, std::multiset<std::string>> byExtension;
    for (const e2e::FileRow& row : e2e::ReadFileDump(o + "-types.txt")) {
        const std::string folder = row.folder.substr(0, row.folder.find('('));
        byExtension[e2e::Lower(folder)].insert(row.columns.at("Name"));
    }
    // An extension the type tree has no node for is shown straight under "Other".
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        const std::string extension = e2e::Lower(row.name.substr(row.name.rfind('.') + 1));
        const std::string folder = byExtension.count(extension) ? extension : "other";
        EXPECT_EQ(byExtension[folder].count(row.name), 1u) << "once under " << folder;
    }

    // Every copy: the manifest's size and SHA-256 (or, where the type's rule sizes it longer, its first
    // bytes are the planted file's).
    std::map<std::string, fs::path> copies;
    for (const auto& [relative, file] : e2e::FilesUnder(recovered)) {
        // Below the recovery's own folder.
        const std::string below = relative.substr(relative.find('/') + 1);
        copies[below] = file;
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        // The copies are under the volume's name ("Disk"), which the tree's roots show with their kind
        // ("Disk(RAW Files)", "Disk(Label RAW Files)").
        const size_t slash = row.path.find('/');
        const std::string root = row.path.substr(0, slash);
        const auto copy = copies.find(root.substr(0, root.find('(')) + row.path.substr(slash));
        ASSERT_NE(copy, copies.end()) << "not recovered; the first copy is " << (copies.empty() ? "none" : copies.begin()->first);
        const std::string bytes = testsupport::ReadFile(copy->second);
        EXPECT_EQ(static_cast<i64>(bytes.size()), row.size);
        if (row.check == "exact") {
            EXPECT_EQ(testsupport::Sha256Hex(bytes), row.sha256);
        } else {
            ASSERT_GE(static_cast<i64>(bytes.size()), row.plantedSize);
            EXPECT_EQ(testsupport::Sha256Hex(bytes.substr(0, size_t(row.plantedSize))), row.sha256);
        }
    }
    EXPECT_EQ(copies.size(), rows.size()) << "nothing more was recovered";

    const std::vector<std::string> labels = e2e::ReadLabels(o + "-end.txt");
    const std::string counts = std::to_string(rows.size()) + " recovered, 0 failed, 0 skipped.";
    EXPECT_NE(std::find(labels.begin(), labels.end(), counts), labels.end()) << testsupport::ReadFile(o + "-end.txt");
}

}  // namespace

namespace {

// The deep FAT disk with its MBR zeroed, opened as an image through the panel (a disk without volumes
// is no row of the device page): scanned deep, the path tree shows both FAT volumes the search infers,
// with their files, existing ones included.
TEST(DiskRoad, ADiskImageWithoutItsPartitionTableShowsBothFatVolumesWithTheirFiles) {
    E2E_NEEDS_DISPLAY();
    testsupport::TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::replace);
    const fs::path image = testsupport::UnpackXz(testsupport::FixturePath("fat-disk/disk.img.xz"), dir.path());
    {
        // The copy of copies.tsv's "disk-mbr-zeroed": the first sector zeroed.
        std::fstream disk(image, std::ios::binary | std::ios::in | std::ios::out);
        const std::string zeros(512, '\0');
        disk.write(zeros.data(), std::streamsize(zeros.size()));
        ASSERT_TRUE(disk);
    }
    testsupport::FakeKernelTree kernel(dir / "kernel");
    const std::string o = (e2e::ArtifactDir() / "mbr-zeroed").string();
    const fs::path recovered = dir / "recovered";
    fs::create_directories(recovered);
    testsupport::WriteFile(dir / "road.steps",
                           "wait-for shown main 60\n"
                           "click type.next\n"
                           "wait-for shown disk.open-image 60\n"
                           "answer-panel \"" + image.string() + "\"\n"
                           "click disk.open-image\n"
                           "click disk.row:0\n"
                           "dump disk.outline " + o + "-devices.txt\n"
                           "grab main " + o + "-device-page.png\n"
                           "click disk.scan\n"
                           "wait NormalScranValue 60\n"
                           "wait-for hidden result.stop 1800\n"
                           "grab result " + o + "-result.png\n"
                           "dump result.path-tree " + o + "-path-tree.txt\n"
                           "dump-files result.path-tree result.list " + o + "-files.txt\n"
                           "# the roots of the two FAT volumes ticked and recovered\n"
                           "click result.path-root-tick:0\n"
                           "click result.path-root-tick:1\n" +
                               e2e::RecoverAndEndSteps(recovered, o));
    const e2e::ProgramRun run = e2e::RunBrelvox(dir / "kernel", dir / "road.steps", dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.output;

    // Both volumes' regular files holding data (icat's golden: inode, sum, length, size, path; an orphan
    // by its own path, orphans.txt), by name as both sides can show it: each once in the path tree.
    // (Every name carries its volume's tag, 16 or 32; the deep scan also carves, under "Disk(RAW Files)".)
    std::multiset<std::string> shown;
    std::vector<std::string> empty;
    for (const e2e::FileRow& row : e2e::ReadFileDump(o + "-files.txt")) {
        shown.insert(fattest::Comparable(row.columns.at("Name")));
        if (row.columns.at("Size") == "0 bytes") empty.push_back(row.columns.at("Path"));
    }
    std::multiset<std::string> want;
    for (const char* part : {"p1", "p2"}) {
        std::map<std::string, std::string> ownPath;
        std::ifstream orphans(testsupport::FixturePath(std::string("fat-disk/disk-") + part + ".orphans.txt"));
        for (std::string line; std::getline(orphans, line);) {
            const std::vector<std::string> f = e2e::Fields(line);
            if (f.size() >= 3) ownPath[f[1]] = f[2];
        }
        std::ifstream in(testsupport::FixturePath(std::string("fat-disk/disk-") + part + ".icat.txt"));
        for (std::string line; std::getline(in, line);) {
            const std::vector<std::string> f = e2e::Fields(line);
            if (f.size() < 5 || std::stoll(f[3]) <= 0) continue;
            const std::string path = ownPath.count(f[4]) ? ownPath.at(f[4]) : f[4];
            const std::string name = fs::path(path).filename().string();
            if (name.front() == '.' || path.rfind('$', 0) == 0) continue;
            want.insert(fattest::Comparable(name));
        }
    }
    ASSERT_GT(want.size(), 100u);
    for (const std::string& name : std::set<std::string>(want.begin(), want.end()))
        EXPECT_EQ(shown.count(name), want.count(name)) << name;
    EXPECT_TRUE(empty.empty()) << "a file of size 0 is never published: " << empty.front();

    // Every file of the ticked roots is recovered, none lost to another of the same name (both volumes
    // hold a "#RAG_B~1.BIN"): one copy per listed file below the FAT roots, and among them the bytes of
    // every file whose golden marks its data intact (icat read all of it: length = size).
    size_t listed = 0;
    {
        std::ifstream tree(o + "-files.txt");
        bool underFat = false;
        for (std::string line; std::getline(tree, line);) {
            if (line.rfind("folder\t", 0) == 0) underFat = line.find("Disk(RAW") == std::string::npos && (underFat || line.find("Disk(FAT") != std::string::npos);
            listed += underFat && line.rfind("file\t", 0) == 0;
        }
    }
    std::multiset<std::string> sums;
    const auto files = e2e::FilesUnder(recovered);
    for (const auto& [relative, file] : files) sums.insert(testsupport::Sha256Hex(testsupport::ReadFile(file)));
    for (const char* part : {"p1", "p2"}) {
        std::ifstream in(testsupport::FixturePath(std::string("fat-disk/disk-") + part + ".icat.txt"));
        for (std::string line; std::getline(in, line);) {
            const std::vector<std::string> f = e2e::Fields(line);
            if (f.size() < 5 || std::stoll(f[3]) <= 0 || f[2] != f[3]) continue;
            EXPECT_TRUE(sums.count(f[1])) << "no copy holds the bytes of " << part << ":" << f[4];
        }
    }
    // One deleted file (the first volume's #RAG_B~1.BIN) has its clusters held by a live file now: it is skipped, not
    // copied with the live file's bytes, and no read failure.
    const std::vector<std::string> labels = e2e::ReadLabels(o + "-end.txt");
    const std::string counts = std::to_string(files.size()) + " recovered, 0 failed, 1 skipped.";
    EXPECT_NE(std::find(labels.begin(), labels.end(), counts), labels.end()) << testsupport::ReadFile(o + "-end.txt");
    EXPECT_EQ(files.size() + 1, listed) << "one copy per listed file but the skipped one";
}

}  // namespace
