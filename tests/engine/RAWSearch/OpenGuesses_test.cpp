// Files cut short and followed by free space: every open guess ends by its format's structure (or
// the zero run that stands where its data should go on) soon after the cut, never by reading on to the
// device's end, and the part that is there is listed.
#include <gtest/gtest.h>

#include <set>

#include "RawTestSupport.h"
#include "RecordingTreeBuilder.h"
#include "engine/RAWSearch/Controller/RAWSearchController.h"
#include "engine/RAWSearch/Tree/RAWFileNode.h"
#include "support/CarvingManifest.h"
#include "support/Fixtures.h"

using rawtest::MemoryDevice;
using rawtest::RecordingTreeBuilder;
using Row = testsupport::CarvingManifestRow;

namespace {

struct CutResult {
    i64 openPastCut = 0;  // bytes past the cut the last open guess read (0: none was open after it)
    bool listed = false;  // a file was published at the cut file's start
};

// The first half of the planted file at sector 2 (an odd length, so the cut falls inside a sector),
// then 4 MiB of zeros, searched in blocks of 64 sectors.
CutResult SearchCutFile(const std::vector<unsigned char>& carving, const Row& row) {
    const size_t keep = std::max<size_t>(600, static_cast<size_t>(row.plantedSize / 2)) | 1;
    std::vector<unsigned char> image(1024, 0);
    image.insert(image.end(), carving.begin() + row.start * 512, carving.begin() + row.start * 512 + keep);
    image.resize(image.size() + (4 << 20), 0);
    MemoryDevice device(image);
    RecordingTreeBuilder builder;
    CRAWSearchController controller;
    controller.SetDevice(&device);
    controller.SetBlockSize(64);
    controller.SetDirecotryTreeBuilder(&builder);
    CutResult result;
    if (controller.PreparetoSearch() != 1) return result;
    const i64 cut = 1024 + static_cast<i64>(keep);
    for (i64 s = 0; s < device.GetTotalSectors(); s += 64) {
        controller.AnalyzeBlock(s, 64);
        if (controller.GuessingCount() > 0) result.openPastCut = std::max<i64>(0, (s + 64) * 512 - cut);
    }
    controller.EndSearch(1);
    for (const auto& f : builder.Files()) {
        if (static_cast<CRAWFileNode*>(f.node)->GetDataRunList()->GetFirst()->start == 2) result.listed = true;
    }
    return result;
}

}  // namespace

// One file of every type of the carving corpus, cut in half. Before, a RealMedia stream without its
// index, a GIF without its trailer, PDFs, office documents and compressed archives stayed open to their
// caps (up to 4 GB), read sector by sector, and several were never listed.
TEST(OpenGuesses, AFileCutShortEndsSoonAfterTheCut) {
    // The longest a format reads on past a cut: the megabyte of zeros that ends the files whose end is
    // an end marker, and a little more for the formats' own rules (a JPEG's scan of its entropy data, a
    // compound file's sector table).
    constexpr i64 kBound = 1280 * 1024;
    const auto rows = testsupport::ReadCarvingManifest(true);
    ASSERT_FALSE(rows.empty());
    const std::vector<unsigned char> carving =
        testsupport::ReadFileBytes(testsupport::UnpackXzShared(testsupport::FixturePath("raw/carving.img.xz")));
    std::set<std::string> seen;
    for (const Row& row : rows) {
        if (!seen.insert(row.type).second) continue;
        SCOPED_TRACE(row.type + " " + row.name);
        const CutResult r = SearchCutFile(carving, row);
        EXPECT_LE(r.openPastCut, kBound);
        // A Photo-Paint file is sized from the last block its table names, which the cut took away.
        EXPECT_EQ(r.listed, row.type != "CPT");
    }
    EXPECT_GT(seen.size(), 100u);
}
