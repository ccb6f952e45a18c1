// Reading found files: resident streams, the file reader over fragmented, resident and sparse files,
// and a deleted empty file given its size and runs back by a log built here from the log-page layout.
#include <gtest/gtest.h>

#include <cstring>

#include "NtfsLogWriter.h"
#include "NtfsTestSupport.h"
#include "engine/NTFSLib/FileReaderEx.h"
#include "engine/NTFSLib/NTFSDataRun.h"
#include "engine/NTFSLib/NTFSFileNode.h"
#include "engine/NTFSLib/NTFSFileRecord.h"
#include "engine/NTFSLib/NTFSMultiFileRecord.h"
#include "engine/NTFSLib/NTFSRecordAnalyzer.h"
#include "engine/NTFSLib/ResidentDataStream.h"
#include "support/MemoryDevice.h"
#include "support/Sha256.h"

namespace {

using ntfstest::QuickScan;

CNTFSFileNode* Node(const QuickScan& scan, const std::string& path) {
    const auto listed = scan.ByPath();
    auto it = listed.find(path);
    return it == listed.end() ? nullptr : dynamic_cast<CNTFSFileNode*>(it->second.node);
}

std::string ReadAll(IStorageDevice* device, CNTFSFileNode* node, u32 spc) {
    return ntfstest::ReadAll(device, node, 0, spc);
}

TEST(NtfsReaders, ResidentStreams) {
    for (const auto& [image, size] : {std::pair<const char*, i64>{"ntfs512", 400}, {"ntfs4k", 700}}) {
        SCOPED_TRACE(image);
        QuickScan scan(ntfstest::Image(image), std::string(image) == "ntfs4k" ? 4096 : 512);
        ASSERT_EQ(scan.Run(), 0u);
        CNTFSFileNode* node = Node(scan, "tiny note.txt");
        ASSERT_TRUE(node);
        ASSERT_TRUE(node->GetDataRunList()->IsResident());
        std::vector<u8> buffer(4096);
        i64 length = 0;
        EXPECT_TRUE(GetResidentDataRunsStream(*node, *scan.device, &length, buffer.data(), u32(buffer.size())));
        EXPECT_EQ(length, size);
        EXPECT_EQ(testsupport::Sha256Hex(std::string(reinterpret_cast<char*>(buffer.data()), size_t(length))),
                  ntfstest::IcatSums(image).at("tiny note.txt").sha256);
        EXPECT_FALSE(GetResidentDataRunsStream(*node, *scan.device, &length, buffer.data(), u32(size - 1)))
            << "a buffer too small";
        CNTFSFileNode* folder = Node(scan, "Docs");
        ASSERT_TRUE(folder);
        EXPECT_FALSE(GetMultiFileRecord(*folder, *scan.device)) << "no multi-record for a folder";
    }
}

// CFileReaderEx reads fragmented, resident and sparse files as icat does (sparse ranges as zeros).
TEST(NtfsReaders, FileReaderEqualsIcat) {
    for (const auto& image : ntfstest::kImages) {
        SCOPED_TRACE(image.name);
        QuickScan scan(ntfstest::Image(image.name), image.sectorSize);
        ASSERT_EQ(scan.Run(), 0u);
        const auto sums = ntfstest::IcatSums(image.name);
        const u32 spc = image.sectorSize == 512 ? 4 : 1;
        for (const char* path : {"frag.bin", "tiny note.txt", "sparse.bin", "Docs/Nested/Deeper/deep.bin"}) {
            SCOPED_TRACE(path);
            CNTFSFileNode* node = Node(scan, path);
            ASSERT_TRUE(node);
            EXPECT_EQ(testsupport::Sha256Hex(ReadAll(scan.device.get(), node, spc)), sums.at(path).sha256);
            EXPECT_EQ(testsupport::Sha256Hex(ReadAll(scan.device.get(), node, spc)), sums.at(path).sha256)
                << "a second read gives the same bytes";
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// A log written from the layout (NtfsLogWriter.h).

TEST(NtfsLogRebuild, ADeletedEmptyFileGetsItsSizeAndRunsFromTheLog) {
    auto device = testsupport::MemoryDevice::FromFile(ntfstest::Image("ntfs512"));
    std::vector<u8>& bytes = device->Bytes();
    const u32 spc = 4;
    const auto sums = ntfstest::IcatSums("ntfs512");
    const ntfslog::PlantedLog planted =
        ntfslog::PlantEmptyFileRebuild(bytes, 0, sums.at("Deleted Empty.txt").inode, sums.at("readme.txt").inode,
                                       sums.at("Deleted Report.txt").inode);
    const i64 cluster = planted.cluster, readme = planted.readmeLcn, pages = planted.pages;

    // The walk joins both continued records and finds the twin.
    CFindFileFromLogFile analysis;
    const CNTFSDataRunList mftRuns = ntfslog::RunsOf(bytes, 0, 0);
    ASSERT_TRUE(analysis.Init(device.get(), &mftRuns, u8(spc)));
    EXPECT_TRUE(analysis.IsFound());
    EXPECT_EQ(analysis.GetLogPageCount(), u64(pages));
    analysis.Analyzer();
    // r1 joined, the twin, a filler, r2 joined (page 4 and 5), and the last page's filler.
    ASSERT_EQ(analysis.GetLogRecords().size(), 5u);
    EXPECT_EQ(analysis.GetLogRecords()[0].length, planted.firstLength);
    EXPECT_EQ(analysis.GetLogRecords()[3].length, planted.secondLength);
    ASSERT_EQ(analysis.GetFoundFiles().size(), 1u);
    EXPECT_STREQ(analysis.GetFoundFiles()[0].properties->GetFileName(), "Deleted Report.txt");
    EXPECT_EQ(analysis.GetFoundFiles()[0].properties->GetFileSize(), 3000);

    testsupport::TempDir dir;
    const auto patched = dir / "log.img";
    testsupport::WriteFile(patched, std::string(bytes.begin(), bytes.end()));
    QuickScan rebuilt(patched, 512);
    ASSERT_EQ(rebuilt.Run(), 0u);
    auto* searcher = dynamic_cast<CNTFSQuickSearch*>(rebuilt.searcher.get());
    ASSERT_TRUE(searcher);
    CNTFSFileNode* node = Node(rebuilt, "Deleted Empty.txt");
    ASSERT_TRUE(node);
    EXPECT_EQ(node->GetFileSize(), 2 * cluster);
    IDataRunList* runs = node->GetDataRunList();
    ASSERT_TRUE(runs && runs->GetFirst());
    EXPECT_EQ(runs->GetFirst()->start, readme);
    EXPECT_EQ(runs->GetFirst()->length, 2u);
    const std::string copy = ReadAll(rebuilt.device.get(), node, spc);
    EXPECT_EQ(testsupport::Sha256Hex(copy.substr(0, 3000)), sums.at("readme.txt").sha256);
}

// The undo records of the planted log aim at the empty file's record through a cluster of the table
// (VCN = record / 4 with 4 records a cluster). Aimed at a cluster the table does not have, they name
// no record: a VCN past the table's end, a negative one, and one 2^62 above the true VCN, which times 4
// wraps back to the record's number in 64 bits, leave the record as it was; the true VCN rebuilds it.
TEST(NtfsLogRebuild, UndoDataAimedPastTheTableIsNotApplied) {
    const auto sums = ntfstest::IcatSums("ntfs512");
    const i64 empty = sums.at("Deleted Empty.txt").inode;
    const u64 trueVcn = u64(empty / 4);
    struct Case {
        const char* what;
        u64 vcn;
        bool applied;
    };
    const Case cases[] = {
        {"the true cluster", trueVcn, true},
        {"2^62 above it", trueVcn + (u64{1} << 62), false},
        {"negative", u64{1} << 63 | trueVcn, false},
        {"the largest VCN", ~u64{0} >> 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto device = testsupport::MemoryDevice::FromFile(ntfstest::Image("ntfs512"));
        std::vector<u8>& bytes = device->Bytes();
        ntfslog::PlantEmptyFileRebuild(bytes, 0, empty, sums.at("readme.txt").inode, sums.at("Deleted Report.txt").inode);
        // Both undo records' VCNs: the first's lies on page 4 (it carried over from the last page at
        // byte 4032), the second's on page 5 (carried from byte 4048 of page 4).
        const CNTFSDataRunList logRuns = ntfslog::RunsOf(bytes, 0, 2);
        const i64 log = logRuns.GetLCN(0) * 2048;
        ASSERT_EQ(ByteReader(bytes.data(), bytes.size()).Le64(size_t(log + 4 * 4096 + 72)).value_or(0), trueVcn);
        ASSERT_EQ(ByteReader(bytes.data(), bytes.size()).Le64(size_t(log + 5 * 4096 + 88)).value_or(0), trueVcn);
        ntfslog::PutInto(bytes).Le64(size_t(log + 4 * 4096 + 72), c.vcn);
        ntfslog::PutInto(bytes).Le64(size_t(log + 5 * 4096 + 88), c.vcn);

        CFindFileFromLogFile analysis;
        const CNTFSDataRunList mftRuns = ntfslog::RunsOf(bytes, 0, 0);
        ASSERT_TRUE(analysis.Init(device.get(), &mftRuns, 4));
        analysis.Analyzer();
        std::vector<u8> record = ntfslog::RecordAt(bytes, 0, empty);
        ASSERT_TRUE(CNTFSFileRecord::UnfixupFileRecord(record.data(), 1024));
        const std::vector<u8> before = record;
        analysis.RebuildFileRecord(record.data(), record.size(), empty);
        EXPECT_EQ(record != before, c.applied);
    }
}

// The log is read a window of pages at a time: whatever order the pages are asked in (backwards, in
// strides across windows, the last page first as the walk does), each is the volume's bytes at the
// page's place through the log's runs, and nothing past the last page is given.
TEST(NtfsLogRebuild, LogPagesReadInAnyOrderAreTheBytesThroughTheRuns) {
    auto device = testsupport::MemoryDevice::FromFile(ntfstest::Image("ntfs512"));
    const std::vector<u8>& bytes = device->Bytes();
    const i64 cluster = 2048;
    const CNTFSDataRunList logRuns = ntfslog::RunsOf(bytes, 0, 2);
    const u64 pages = u64(logRuns.GetTotalClusters() * cluster / 4096);
    // Two windows at least, so that the reads go both ways between them.
    ASSERT_GE(pages, 2 * CFindFileFromLogFile::kWindowPages);
    auto expected = [&](u64 page) {
        const i64 byte = i64(page) * 4096;
        const i64 at = logRuns.GetLCN(byte / cluster) * cluster + byte % cluster;
        return std::vector<u8>(bytes.begin() + at, bytes.begin() + at + 4096);
    };

    CFindFileFromLogFile analysis;
    const CNTFSDataRunList mftRuns = ntfslog::RunsOf(bytes, 0, 0);
    ASSERT_TRUE(analysis.Init(device.get(), &mftRuns, 4));
    ASSERT_EQ(analysis.GetLogPageCount(), pages);
    std::vector<u64> order;
    for (u64 p = pages; p-- > 0;) order.push_back(p);
    for (u64 p = 0; p < pages; p += CFindFileFromLogFile::kWindowPages - 1) order.push_back(p);
    order.push_back(pages - 1);
    order.push_back(4);
    for (u64 page : order) {
        const u8* got = nullptr;
        ASSERT_TRUE(analysis.GetLogPageBuffer(page, &got)) << page;
        ASSERT_EQ(std::vector<u8>(got, got + 4096), expected(page)) << "page " << page;
    }
    const u8* past = nullptr;
    EXPECT_FALSE(analysis.GetLogPageBuffer(pages, &past));
    EXPECT_FALSE(analysis.GetLogPageBuffer(~u64{0}, &past));
}

}  // namespace
