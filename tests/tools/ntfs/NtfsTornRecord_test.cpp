// brelvox-scan --quick and --deep --recover over ntfs-fields' fields.img with the records of some files
// torn (the last word of their second stride no longer the update sequence number, as a write cut short
// leaves it): those files still come out with the bytes icat reads on the intact image (their attributes
// lie in the whole first stride), but the summary counts them damaged and the run ends with exit 1. The
// quick scan copies the deleted files only, the deep scan every file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/NTFSSearch/NtfsTestSupport.h"
#include "support/Fixtures.h"
#include "support/Sha256.h"
#include "support/TempDir.h"

namespace {

const std::string kTornDriver = std::string(BRELVOX_BINARY_DIR) + "/tools/brelvox-scan";

// The records of fields.img's files (1024 bytes at these offsets).
constexpr u64 kTargetRecord = 82944;  // Docs/target file.txt, live
constexpr u64 kGoneRecord = 86016;    // Docs/gone file 1.txt, deleted
// Their $DATA attributes' real sizes (non-resident, two 4096-byte clusters each).
constexpr u64 kTargetRealSize = 83296 + 0x30;
constexpr u64 kGoneRealSize = 86368 + 0x30;

TEST(NtfsTornRecord, FilesOfTornRecordsAreCountedDamagedAndTheRunFails) {
    if (!std::filesystem::exists(kTornDriver)) GTEST_SKIP() << kTornDriver << " is not built";
    struct Case {
        const char* name;
        std::vector<u64> torn;  // records whose second stride is torn
        const char* quick;      // the summary of each scan
        const char* deep;
        std::vector<u64> huge = {};  // real sizes made 1 TiB (past what their runs hold)
    };
    const Case cases[] = {
        {"intact", {}, "copied 2, failed 0\n", "copied 5, failed 0\n"},
        {"a deleted file's record torn", {kGoneRecord}, "copied 2, failed 0, damaged 1\n",
         "copied 5, failed 0, damaged 1\n"},
        {"a live and a deleted file's records torn", {kTargetRecord, kGoneRecord}, "copied 2, failed 0, damaged 1\n",
         "copied 5, failed 0, damaged 2\n"},
        // A size past the runs: the copy is what the runs hold, and it is not passed as whole.
        {"a live and a deleted file's sizes past their runs", {}, "copied 2, failed 0, damaged 1\n",
         "copied 5, failed 0, damaged 2\n", {kTargetRealSize, kGoneRealSize}},
    };
    const auto sums = ntfstest::IcatSums("fields", "ntfs-fields");
    ASSERT_EQ(sums.size(), 5u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const auto image = dir / "torn.img";
        std::filesystem::copy_file(ntfstest::Image("fields", "ntfs-fields"), image);
        {
            std::fstream out(image, std::ios::in | std::ios::out | std::ios::binary);
            for (const u64 record : c.torn) {
                out.seekp(std::streamoff(record + 1022));
                out.put('\x5a');
            }
            for (const u64 field : c.huge) {
                const char terabyte[8] = {0, 0, 0, 0, 0, 1, 0, 0};
                out.seekp(std::streamoff(field));
                out.write(terabyte, sizeof terabyte);
            }
        }
        const bool damaged = !c.torn.empty() || !c.huge.empty();
        for (const bool quick : {true, false}) {
            SCOPED_TRACE(quick ? "quick" : "deep");
            const auto recovered = dir / (quick ? "quick" : "deep");
            std::string text;
            const int code = testsupport::RunCommand(kTornDriver + (quick ? " --quick" : " --deep") + " --recover '" +
                                                         recovered.string() + "' '" + image.string() + "' 2>" +
                                                         (dir / "err.txt").string(),
                                                     &text);
            const std::string errors = testsupport::ReadFile(dir / "err.txt");
            EXPECT_EQ(text, quick ? c.quick : c.deep);
            EXPECT_EQ(code, damaged ? 1 : 0) << errors;
            EXPECT_EQ(errors.find("come from records found damaged") != std::string::npos, damaged) << errors;
            // Every copy, torn or not, holds the file's bytes (one whose size ran past its runs begins with
            // them, the rest of its clusters after).
            std::filesystem::path root;
            for (const auto& entry : std::filesystem::directory_iterator(recovered)) root = entry.path();
            size_t copies = 0;
            for (const auto& [path, sum] : sums) {
                if (!std::filesystem::exists(root / path)) continue;
                ++copies;
                std::string bytes = testsupport::ReadFile(root / path);
                if (!c.huge.empty() && (path == "Docs/target file.txt" || path == "Docs/gone file 1.txt")) {
                    EXPECT_EQ(bytes.size(), 8192u) << path;
                    bytes.resize(std::min<size_t>(bytes.size(), size_t(sum.size)));
                }
                EXPECT_EQ(testsupport::Sha256Hex(bytes), sum.sha256) << path;
            }
            EXPECT_EQ(copies, quick ? 2u : 5u);
        }
    }
}

}  // namespace
