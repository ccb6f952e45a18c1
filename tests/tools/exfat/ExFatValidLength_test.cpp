// brelvox-scan over exfat-4k with one file's valid data length set below its size (a one-field patch of
// the stream entry, the set's checksum made again; fsck.exfat finds the volume clean): the file is listed
// at its full size and copied with the bytes its clusters hold to the size, as icat gives them (a damaged
// valid length, 0 even, must not turn the bytes on the disk into zeros). The generator's sums (icat's
// bytes cut at the valid length, padded with zeros) are what the copy must not be.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/EXFatSearch/ExFatTestSupport.h"
#include "support/DriverListing.h"
#include "support/Fixtures.h"
#include "support/Sha256.h"
#include "support/TempDir.h"

namespace {

const std::string kDriver = std::string(BRELVOX_BINARY_DIR) + "/tools/brelvox-scan";

// The copy whose path below the scan's root folder is path; empty when there is none.
std::string CopyOf(const std::map<std::string, std::string>& copies, const std::string& path) {
    for (const auto& [copied, sha] : copies) {
        if (copied == path || (copied.size() > path.size() && copied.ends_with("/" + path))) return sha;
    }
    return {};
}

class ExFatValidLength : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kDriver)) GTEST_SKIP() << kDriver << " is not built";
    }
    testsupport::TempDir dir;
};

}  // namespace

// Every case through the deep scan (live and deleted files) and, for a deleted file, the quick scan.
TEST_F(ExFatValidLength, BytesPastTheValidLengthAreCopiedFromTheClusters) {
    const auto cases = exfattest::ValidLengthSums();
    ASSERT_EQ(cases.size(), 3u);
    const auto plain = exfattest::IcatSums("exfat-4k");
    for (const exfattest::ValidLengthSum& e : cases) {
        SCOPED_TRACE(e.caseName);
        const auto image = fattest::PatchedImage(e.caseName, dir.path(), "exfat", "valid-length.tsv");
        // The file's clusters hold other bytes than zeros past the valid length.
        ASSERT_NE(plain.at(e.path), e.sha256);
        std::vector<std::string> modes = {"--deep"};
        if (e.caseName.starts_with("deleted")) modes.push_back("--quick");
        for (const std::string& mode : modes) {
            SCOPED_TRACE(mode);
            const auto out = dir.path() / (e.caseName + mode);
            std::string text;
            ASSERT_EQ(testsupport::RunCommand(kDriver + " " + mode + " --list - --recover '" + out.string() + "' '" +
                                                  image.string() + "' 2>/dev/null",
                                              &text),
                      0);
            bool listed = false;
            for (const auto& l : testsupport::ListedLinesOf(text, "33")) {
                if (l.path != e.path) continue;
                listed = true;
                EXPECT_EQ(l.size, e.size);
            }
            EXPECT_TRUE(listed) << text;
            EXPECT_EQ(CopyOf(testsupport::CopiedSha256(out), e.path), plain.at(e.path));
            // (The deleted file whose cluster a later file took is not copied.)
            EXPECT_NE(text.find(", failed 0, not copied 1 (their clusters are in use)\n"), std::string::npos) << text;
        }
    }
}
