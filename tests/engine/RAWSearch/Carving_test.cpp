// The signature search over the carving corpus (real JPEGs made by ImageMagick and exiftool, see
// tests/fixtures/raw/make-carving.sh): every manifest file is found at its sector with its exact size,
// bytes, name, tag and date. The search runs in 4 MiB blocks as a deep scan feeds it.
#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "RawTestSupport.h"
#include "RecordingTreeBuilder.h"
#include "engine/RAWSearch/Controller/RAWSearchController.h"
#include "engine/RAWSearch/Tree/RAWFileNode.h"
#include "support/CarvingManifest.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"

using rawtest::MemoryDevice;
using rawtest::RecordingTreeBuilder;

namespace {

using Row = testsupport::CarvingManifestRow;

// The row of the extension table whose text is ext (case ignored).
RAW_FILE_TYPE TypeOfExtension(const std::string& ext) {
    for (RAW_FILE_TYPE t = 0; t < kRawFileTypeFilled; ++t) {
        if (strcasecmp(RawFileExtension(t).c_str(), ext.c_str()) == 0) return t;
    }
    return RAW_TYPE_RAW;
}

// The type the search records at a file's first sector: the camera raws built on TIFF are accepted as
// TIFF (their make types them later), compound files as OLE, ZIP-based documents and iOS packages as ZIP,
// Illustrator files as PDF; their content types them later.
RAW_FILE_TYPE TypeAtStart(const std::string& ext) {
    static const std::set<std::string> kTiffBased = {"NEF", "CR2", "SR2", "ARW", "RAW", "RW2", "DNG", "RAF",
                                                     "DCR", "KDC", "3FR", "ERF", "MEF", "PEF", "SRW", "ORF"};
    static const std::set<std::string> kOle = {"DOC", "XLS", "PPT", "MOF", "VSD", "PUB",
                                               "MAX", "MPP", "QPW", "IPT", "AAF", "ADP"};
    static const std::set<std::string> kZip = {"DOCX", "XLSX",  "PPTX",    "ODT", "ODS", "ODP", "EPUB",
                                               "CDR",  "KEY",   "PAGES",   "NUMBERS", "OLM", "TAX", "IPA"};
    if (kTiffBased.count(ext) != 0) return TypeOfExtension("TIF");
    if (kOle.count(ext) != 0) return TypeOfExtension("OLE");
    if (kZip.count(ext) != 0) return TypeOfExtension("ZIP");
    if (ext == "AI") return TypeOfExtension("PDF");
    // SQLite files take their kind from their content after the start.
    if (ext == "MUSE" || ext == "SKETCH" || ext == "ABCDDB") return TypeOfExtension("SQLITE");
    // RealMedia and ASF streams are typed by their walk.
    if (ext == "RMVB") return TypeOfExtension("RM");
    if (ext == "WMV" || ext == "WMA") return TypeOfExtension("ASF");
    return TypeOfExtension(ext);
}

std::vector<Row> Manifest() {
    return testsupport::ReadCarvingManifest();
}

_FILETIME ExifTime(const std::string& text) {
    tm t{};
    if (sscanf(text.c_str(), "%d:%d:%d %d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
               &t.tm_sec) != 6) {
        return 0;
    }
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    return (static_cast<i64>(timegm(&t)) + 11644473600LL) * 10000000LL;
}

}  // namespace

TEST(Carving, EveryManifestFileIsFoundExactly) {
    auto rows = Manifest();
    std::erase_if(rows, [](const Row& row) { return !row.listed; });
    ASSERT_FALSE(rows.empty());
    const auto imagePath = testsupport::UnpackXzShared(testsupport::FixturePath("raw/carving.img.xz"));
    std::vector<unsigned char> bytes = testsupport::ReadFileBytes(imagePath);
    MemoryDevice device(bytes);
    RecordingTreeBuilder builder;
    FileSectorMap sectorMap;
    ASSERT_TRUE(rawtest::SearchInBlocks(device, builder, &sectorMap));

    std::map<i64, rawtest::Received> byStart;
    for (auto& r : builder.received) {
        if (r.directory) continue;
        DataRun* run = static_cast<CRAWFileNode*>(r.node)->GetDataRunList()->GetFirst();
        ASSERT_NE(run, nullptr);
        byStart[run->start] = r;
    }
    EXPECT_EQ(byStart.size(), rows.size()) << "nothing more, nothing less";
    for (const Row& row : rows) {
        auto it = byStart.find(row.start);
        ASSERT_NE(it, byStart.end()) << row.name;
        const auto& found = it->second;
        EXPECT_EQ(found.size, row.size) << row.name;
        EXPECT_EQ(found.name, row.name);
        EXPECT_EQ(found.type, row.tagKind.empty() ? SEARCHER_RAW : SEARCHER_RAW_TAG) << row.name;
        EXPECT_EQ(found.time, ExifTime(row.time)) << row.name;
        EXPECT_EQ(sectorMap.at(row.start), TypeAtStart(row.type)) << row.name;
        // The bytes the run covers are the planted file (or begin with it, when the rule sizes it longer).
        std::string digest;
        const i64 compared = row.check == "exact" ? found.size : row.plantedSize;
        const std::string cmd = "tail -c +" + std::to_string(row.start * 512 + 1) + " '" + imagePath.string() +
                                "' | head -c " + std::to_string(compared) + " | sha256sum";
        ASSERT_EQ(testsupport::RunCommand(cmd, &digest), 0);
        EXPECT_EQ(digest.substr(0, 64), row.sha256) << row.name;
    }
    // Tagged files sit under their label folder (photos under Camera / their make).
    std::map<i64, std::string> folders;
    for (auto& r : builder.received) {
        if (r.directory) folders[r.id] = r.name;
    }
    for (const Row& row : rows) {
        if (row.tagKind.empty()) continue;
        const auto& found = byStart[row.start];
        const std::string folder = row.path.substr(0, row.path.rfind('/'));
        EXPECT_EQ(folders[found.parent], folder.substr(folder.rfind('/') + 1)) << row.name;
    }
    EXPECT_EQ(folders[-15], "Camera");
}

TEST(Carving, ACorpusCutInsideItsFirstPhotoEndsThatPhotoAtTheDeviceEnd) {
    const auto rows = Manifest();
    ASSERT_FALSE(rows.empty());
    const Row& first = rows.front();
    const auto imagePath = testsupport::UnpackXzShared(testsupport::FixturePath("raw/carving.img.xz"));
    const std::vector<unsigned char> bytes = testsupport::ReadFileBytes(imagePath);
    // 30000 bytes of the photo, and all but its last 3 (its end marker lost).
    for (const i64 left : {i64{30000}, first.size - 3}) {
        const size_t cut = static_cast<size_t>(first.start * 512 + left);
        ASSERT_LT(cut, bytes.size());
        MemoryDevice device(std::vector<unsigned char>(bytes.begin(), bytes.begin() + static_cast<long>(cut)));
        RecordingTreeBuilder builder;
        CRAWSearchController controller;
        controller.SetDevice(&device);
        controller.SetBlockSize(8192);
        controller.SetDirecotryTreeBuilder(&builder);
        ASSERT_EQ(controller.PreparetoSearch(), 1);
        controller.AnalyzeBlock(0, device.GetTotalSectors());
        controller.EndSearch(1);
        auto files = builder.Files();
        ASSERT_EQ(files.size(), 1u) << left;
        EXPECT_EQ(files[0].size, (device.GetTotalSectors() - first.start) * 512) << left;
    }
}

namespace {

// The carving corpus's image, whole.
std::vector<unsigned char> CarvingImage() {
    const auto imagePath = testsupport::UnpackXzShared(testsupport::FixturePath("raw/carving.img.xz"));
    return testsupport::ReadFileBytes(imagePath);
}

// The planted bytes of a manifest row.
std::vector<unsigned char> Planted(const std::vector<unsigned char>& carving, const Row& r) {
    return std::vector<unsigned char>(carving.begin() + r.start * 512, carving.begin() + r.start * 512 + r.plantedSize);
}

// The first manifest row of a type (with a size, when given).
Row RowOf(const std::vector<Row>& rows, const std::string& type, i64 size = -1) {
    const auto it = std::find_if(rows.begin(), rows.end(),
                                 [&](const Row& r) { return r.type == type && (size < 0 || r.plantedSize == size); });
    EXPECT_NE(it, rows.end()) << type << " " << size;
    return it == rows.end() ? Row{} : *it;
}

// Two files written one right after the other from sector 2 (the second at the first's next sector),
// then zeros: the sizes the search gives the files found at their two start sectors (0 for none).
std::pair<i64, i64> SizesBackToBack(const std::vector<unsigned char>& first, const std::vector<unsigned char>& second) {
    std::vector<unsigned char> image(1024, 0);
    const auto add = [&](const std::vector<unsigned char>& file) {
        image.insert(image.end(), file.begin(), file.end());
        image.resize((image.size() + 511) / 512 * 512, 0);
    };
    add(first);
    add(second);
    image.resize(image.size() + 256 * 1024, 0);
    MemoryDevice device(image);
    RecordingTreeBuilder builder;
    EXPECT_TRUE(rawtest::SearchInBlocks(device, builder));
    std::map<i64, i64> sizes;
    for (const auto& r : builder.Files()) {
        sizes[static_cast<CRAWFileNode*>(r.node)->GetDataRunList()->GetFirst()->start] = r.size;
    }
    return {sizes[2], sizes[2 + static_cast<i64>((first.size() + 511) / 512)]};
}

}  // namespace

// A file sized at its header is published at once; the sector it starts at is still read by the open
// guesses, for whom it is often the first sector past their own file, and they learn that a new file
// starts there: an Access database whose next page is such a file ends at its last page, not a page
// later, and a photo whose end marker closes its last sector ends there instead of running on.
TEST(Carving, AFileSizedAtItsHeaderLeavesItsSectorToTheOpenGuesses) {
    const auto rows = Manifest();
    const auto carving = CarvingImage();
    // A photo whose end marker is the last two bytes of a sector.
    rawtest::JpegRecipe recipe;
    recipe.exif = false;
    std::vector<unsigned char> photo = rawtest::MakeJpeg(recipe);
    for (int i = 0; i < 1024 && photo.size() % 512 != 0; ++i) {
        ++recipe.scanBytes;
        photo = rawtest::MakeJpeg(recipe);
    }
    ASSERT_EQ(photo.size() % 512, 0u);
    const struct {
        const char* name;
        std::vector<unsigned char> first, second;
    } cases[] = {
        {"an Access database, then a Matroska file", Planted(carving, RowOf(rows, "ACCDB")),
         Planted(carving, RowOf(rows, "MKV"))},
        {"a photo, then a metafile", photo, Planted(carving, RowOf(rows, "WMF"))},
    };
    for (const auto& c : cases) {
        const auto [first, second] = SizesBackToBack(c.first, c.second);
        EXPECT_EQ(first, static_cast<i64>(c.first.size())) << c.name;
        EXPECT_EQ(second, static_cast<i64>(c.second.size())) << c.name;
    }
}

// MPEG program streams as ffmpeg writes them carry no end code: a stream ends where the next file begins,
// be it another stream (whose first pack's clock is not past the last pack's, and which carries its
// system header) or a file whose header starts with a start code that no program stream holds (an icon).
TEST(Carving, AnMpegStreamEndsWhereTheNextFileBegins) {
    const auto rows = Manifest();
    const auto carving = CarvingImage();
    const auto clip = Planted(carving, RowOf(rows, "MPG", 2048));     // one pack
    const auto stream = Planted(carving, RowOf(rows, "MPG", 24576));  // four packs, the clock rising
    const auto icon = Planted(carving, RowOf(rows, "ICO"));
    ASSERT_EQ(clip.size(), 2048u);
    ASSERT_EQ(stream.size(), 24576u);
    const struct {
        const char* name;
        std::vector<unsigned char> first, second;
    } cases[] = {
        {"a one-pack stream, then a copy of it", clip, clip},
        {"a one-pack stream, then a longer stream", clip, stream},
        {"a longer stream, then a one-pack stream", stream, clip},
        {"a longer stream, then a copy of it", stream, stream},
        {"a one-pack stream, then an icon", clip, icon},
        {"a longer stream, then an icon", stream, icon},
    };
    for (const auto& c : cases) {
        const auto [first, second] = SizesBackToBack(c.first, c.second);
        EXPECT_EQ(first, static_cast<i64>(c.first.size())) << c.name;
        EXPECT_EQ(second, static_cast<i64>(c.second.size())) << c.name;
    }
}
